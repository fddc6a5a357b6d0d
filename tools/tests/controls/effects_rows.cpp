// Control contracts of the mixing and colour effects, the standalone rack effects and the amp-capture player.
//
// Modes: a plug-in whose choice gives its controls another engine or path plays every row of its table in each
// choice (the axes below, applied in effects_rows()); a row that has no meaning in a choice says so beside it.
// Every row reads each side of the render apart (against that side's input) unless its measurement reads the
// pair; the rows fed a source on one side show what keeps the sides apart, and what moves a source across.
//
// Controls with no direction to measure:
// - saturator `mode`, retro `noise_type`, delay `style` (and the space echo's `heads`), reverb `algo`, tremolo
//   `shape`, pump `shape`, gater `pattern`, distortion `type`, shifter `mode`, autowah `type`, flanger
//   `through_zero`, saturator `oversample`, opto `limit`, fet `all`, the amp-capture player's starting rig: choices
//   of a curve, a character, an engine or a pattern, not an amount; no order among them. Those that give the controls
//   another engine or path are axes the rows play across (retro's noise types: its noise row).
// - pump `shape`, gater `pattern`: the shapers' rows play across every shape and pattern, and each has a row that
//   reads it over a whole cycle against its own table (whole_patterns()).
// - eq `bN_type`: a choice of filter kind (band 1's rows play the bell, its slope row the low cut).
// - eq bands 2 to 24: one band design serves all 24 bands; band 1 has a row per field, and every band's gain row
//   shows that its keys reach its own band.
// - The rest of the effects' controls have rows below. (The amp's `model` is ordered by gain and has its row.)
#include "contract.h"
#include "material.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace controls {
namespace {

using by::Window;

// The modes that give the effects' controls another engine or path.
const Axis kAlgo{"algo", {{"classic", 0}, {"plate", 1}, {"hall", 2}, {"room", 3}, {"chamber", 4}, {"space", 5}}};
// The ping-pong style takes both sides in as one and sends its repeats from side to side, so a side is silent
// between its repeats: its rows read the pair. The space echo plays on each of its head sets (its default, all three
// heads, is `space_echo`).
const Axis kStyle{"style",
                  {{"digital", 0}, {"tape", 1}, {"analog", 2}, {"space_echo", 3}, {"ping_pong", 4, Sides::pair},
                   {"space_echo_head1", 3, {}, 1.0, {{"heads", 0.0}}},
                   {"space_echo_head2", 3, {}, 1.0, {{"heads", 1.0}}},
                   {"space_echo_head3", 3, {}, 1.0, {{"heads", 2.0}}},
                   {"space_echo_heads12", 3, {}, 1.0, {{"heads", 3.0}}},
                   {"space_echo_heads23", 3, {}, 1.0, {{"heads", 4.0}}},
                   {"space_echo_heads13", 3, {}, 1.0, {{"heads", 5.0}}}}};
constexpr const char* kFewPasses =
    "repeating every 100 or 150 ms, the burst passes the loop's low cut too few times to move the centroid 500 Hz";
// A row with no meaning in the space echo has none on any of its head sets.
Row& not_space_echo(Row& row, const std::string& why) {
    for (const Choice& c : kStyle.choices) {
        if (c.name.rfind("space_echo", 0) == 0) row.except(c.name, why);
    }
    return row;
}
const Axis kRetroNoise{"noise_type", {{"crackle", 0}, {"hiss", 1}, {"hum50", 2}, {"hum60", 3}}};
// Each curve at 2x oversampling, and the 4x path on the default curve (the same curves at twice the rate).
const Axis kSaturatorMode{"mode", {{"soft", 0}, {"warm", 1}, {"hard", 2}, {"fuzz", 3}, {"tube", 4}, {"console", 5},
                                   {"tape", 6}, {"pentode", 7}, {"transistor", 8},
                                   {"tube_x4", 4, {}, 1.0, {{"oversample", 1.0}}}}};
const Axis kDistortionType{"type", {{"soft", 0}, {"tube", 1}, {"hard", 2}, {"fuzz", 3}, {"fold", 4}, {"bitcrush", 5},
                                    {"diode", 6}, {"sinefold", 7}, {"downsample", 8}, {"asym", 9}}};
const Axis kAmpModel{"model", {{"clean", 0}, {"crunch", 1}, {"high_gain", 2}}};
const Axis kTremoloShape{"shape", {{"sine", 0}, {"triangle", 1}, {"square", 2}, {"saw", 3}}};
const Axis kThroughZero{"through_zero", {{"plain", 0}, {"through_zero", 1}}};
const Axis kShifterMode{"mode", {{"shift", 0}, {"ring", 1}}};
const Axis kWahType{"type", {{"bp", 0}, {"lp", 1}}};
const Axis kOptoLimit{"limit", {{"compress", 0}, {"limit", 1}}};
const Axis kFetAll{"all", {{"one", 0}, {"all", 1}}};

// The gater's patterns as the manual gives them, step 0 first (1 = open); each open step closes for its last fifth.
struct GatePattern {
    const char* name;
    const char* steps;
};
constexpr GatePattern kGatePatterns[] = {
    {"eighths", "1010101010101010"}, {"sixteenths", "1111111111111111"}, {"offbeat", "0011001100110011"},
    {"gallop", "1011101110111011"},  {"tresillo", "1001001010010010"},   {"syncopated", "1101011011010110"},
    {"broken", "1011010110100111"},  {"rolling", "1110110111101010"},
};
// The pump's shapes: the level at phase p of the cycle (0 closed, 1 open).
struct PumpShape {
    const char* name;
    double (*level)(double p);
};
const PumpShape kPumpShapes[] = {
    {"sidechain", [](double p) { return std::pow(std::min(1.6 * p, 1.0), 1.6); }},
    {"hard", [](double p) { return std::clamp((p - 0.3) * 4.0, 0.0, 1.0); }},
    {"swell", [](double p) { return p * p; }},
    {"reverse", [](double p) { return std::pow(1.0 - p, 1.5); }},
    {"offbeat", [](double p) { return std::pow(std::sin(std::numbers::pi * p), 2.0); }},
    {"chop", [](double p) { return p < 0.5 ? 1.0 : 0.0; }},
    {"tremolo", [](double p) { return 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * p); }},
};
// Every pattern and shape is an axis of the shapers' rows. The offbeat pattern repeats every four steps, the others
// more often: its level swings half as often, and its margins are halved.
Axis shaper_axis(const std::string& key, const std::vector<std::string>& names) {
    Axis a{key, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool slow = key == "pattern" && names[i] == "offbeat";
        a.choices.push_back({names[i], double(i), {}, slow ? 0.5 : 1.0});
    }
    return a;
}
const Axis kGatePattern = shaper_axis("pattern", [] {
    std::vector<std::string> n;
    for (const GatePattern& p : kGatePatterns) n.emplace_back(p.name);
    return n;
}());
const Axis kPumpShape = shaper_axis("shape", [] {
    std::vector<std::string> n;
    for (const PumpShape& p : kPumpShapes) n.emplace_back(p.name);
    return n;
}());
constexpr const char* kNoCorner = "a shape that never jumps has no corner for the smoothing to round";

// Through zero, a still sweep (depth 0) lies on the dry path: the two cancel, and what feedback leaves is a comb
// 10 ms apart, too fine for a smoothed gain curve.
constexpr const char* kStillThroughZero = "through zero, a still sweep cancels the dry path: a 10 ms comb is left";

// Windows for envelopes: a tone stepping at 0.2 s, read just after the step.
constexpr Window kAfterStepUp{0.2, 0.212};
constexpr Window kAfterStepDown{0.23, 0.33};

// Dynamics processors: thresholds, ratios, times and gains.
void dynamics(std::vector<Row>& r) {
    const Params hard = {{"threshold_db", -30.0}, {"ratio", 10.0}};
    r.push_back(turn("compressor", "threshold_db", 0.0, -40.0, in::noise(0.4), by::level(), down, 6.0));
    r.push_back(turn("compressor", "ratio", 1.0, 10.0, in::noise(0.4), by::level(), down, 6.0)
                    .with({{"threshold_db", -40.0}}));
    r.push_back(turn("compressor", "attack_ms", 0.1, 100.0, in::tone_step(1000, -40, -6, 0.2, 0.3),
                     by::peak_level(kAfterStepUp), up, 3.0).with(hard));
    r.push_back(turn("compressor", "release_ms", 10.0, 1000.0, in::tone_step(1000, -6, -30, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0).with(hard));
    r.push_back(turn("compressor", "knee_db", 0.0, 24.0, in::tone(1000, 0.4, -23.0), by::level(), down, 0.5)
                    .with({{"threshold_db", -20.0}, {"ratio", 10.0}}));
    r.push_back(turn("compressor", "makeup_db", 0.0, 12.0, in::noise(0.3), by::level(), up, 10.0));
    r.push_back(turn("compressor", "mix", 0.0, 1.0, in::noise(0.4), by::level(), down, 6.0)
                    .with({{"threshold_db", -40.0}, {"ratio", 20.0}}));
    r.push_back(turn("compressor", "range_db", 60.0, 6.0, in::noise(0.4), by::level(), up, 6.0)
                    .with({{"threshold_db", -50.0}, {"ratio", 20.0}}));
    r.push_back(turn("compressor", "key_hpf_hz", 20.0, 2000.0, in::tone(100, 0.4, -6.0), by::level(), up, 6.0)
                    .with(hard));
    r.push_back(turn("compressor", "key_listen", 0.0, 1.0, in::noise(0.4), by::gain(50, 500), down, 10.0)
                    .with({{"key_hpf_hz", 2000.0}}));
    r.push_back(turn("compressor", "sc_external", 0.0, 1.0, in::keyed(in::tone(1000, 0.4, -30.0), in::noise(0.4, -3)),
                     by::level(), down, 6.0).with(hard));

    r.push_back(turn("gate", "threshold_db", -60.0, -10.0, in::noise(0.4), by::level(), down, 10.0));
    r.push_back(turn("gate", "range_db", -10.0, -60.0, in::noise(0.5), by::level(Window{0.3, 0.5}), down, 20.0)
                    .with({{"threshold_db", 0.0}, {"hold_ms", 0.0}, {"release_ms", 5.0}}));
    // Keyed by silence, the gate hears nothing and closes.
    r.push_back(turn("gate", "sc_external", 0.0, 1.0, in::keyed(in::noise(0.5), in::silence(0.5)),
                     by::level(Window{0.3, 0.5}), down, 20.0));
    r.push_back(turn("gate", "attack_ms", 0.1, 50.0, in::tone_step(1000, -70, -12, 0.2, 0.3),
                     by::level(kAfterStepUp), down, 3.0).with({{"threshold_db", -30.0}, {"range_db", -80.0}}));
    r.push_back(turn("gate", "hold_ms", 0.0, 300.0, in::tone_step(1000, -12, -70, 0.2, 0.4),
                     by::level(Window{0.22, 0.4}), up, 10.0)
                    .with({{"threshold_db", -30.0}, {"range_db", -80.0}, {"release_ms", 5.0}}));
    r.push_back(turn("gate", "release_ms", 5.0, 1000.0, in::tone_step(1000, -12, -70, 0.2, 0.4),
                     by::level(Window{0.25, 0.4}), up, 10.0)
                    .with({{"threshold_db", -30.0}, {"range_db", -80.0}, {"hold_ms", 0.0}}));

    r.push_back(turn("deesser", "threshold_db", 0.0, -50.0, in::noise(0.4), by::gain(7000, 16000), down, 3.0));
    r.push_back(turn("deesser", "amount_db", 0.0, 24.0, in::noise(0.4), by::gain(7000, 16000), down, 3.0)
                    .with({{"threshold_db", -50.0}}));
    r.push_back(turn("deesser", "freq", 2000.0, 10000.0, in::noise(0.4), by::gain(3000, 6000), up, 3.0)
                    .with({{"threshold_db", -50.0}, {"amount_db", 24.0}}));

    r.push_back(turn("limiter", "gain_db", 0.0, 12.0, in::tone(1000, 0.3, -30.0), by::level(), up, 10.0));
    r.push_back(turn("limiter", "ceiling_db", -1.0, -12.0, in::tone(1000, 0.3, -6.0), by::peak_level(), down, 8.0)
                    .with({{"gain_db", 12.0}}));
    r.push_back(turn("limiter", "release_ms", 10.0, 1000.0, in::tone_step(1000, -1, -30, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0).with({{"gain_db", 24.0}}));

    // Multiband: each band's threshold, ratio and gain move its own band.
    struct Band {
        const char* name;
        double lo, hi;
    };
    for (const Band b : {Band{"low", 40, 100}, Band{"mid", 500, 2000}, Band{"high", 5000, 15000}}) {
        const std::string k = b.name;
        r.push_back(turn("multiband", k + "_threshold_db", 0.0, -50.0, in::noise(0.4), by::gain(b.lo, b.hi), down,
                         4.0).with({{k + "_ratio", 10.0}}));
        r.push_back(turn("multiband", k + "_ratio", 1.0, 10.0, in::noise(0.4), by::gain(b.lo, b.hi), down, 4.0)
                        .with({{k + "_threshold_db", -50.0}}));
        r.push_back(turn("multiband", k + "_gain_db", -6.0, 6.0, in::noise(0.4), by::gain(b.lo, b.hi), up, 8.0));
    }
    r.push_back(turn("multiband", "low_freq", 40.0, 500.0, in::noise(0.4), by::gain(150, 350), down, 3.0)
                    .with({{"low_gain_db", -12.0}}));
    r.push_back(turn("multiband", "high_freq", 10000.0, 800.0, in::noise(0.4), by::gain(1500, 6000), down, 3.0)
                    .with({{"high_gain_db", -12.0}}));
    const Params all_bands = {{"low_threshold_db", -40.0}, {"mid_threshold_db", -40.0}, {"high_threshold_db", -40.0},
                              {"low_ratio", 10.0},         {"mid_ratio", 10.0},         {"high_ratio", 10.0}};
    r.push_back(turn("multiband", "attack_ms", 0.5, 200.0, in::tone_step(1000, -40, -6, 0.2, 0.3),
                     by::peak_level(kAfterStepUp), up, 3.0).with(all_bands));
    r.push_back(turn("multiband", "release_ms", 20.0, 1000.0, in::tone_step(1000, -6, -30, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0).with(all_bands));

    r.push_back(turn("multiband", "sc_external", 0.0, 1.0, in::keyed(in::noise(0.4, -30.0), in::noise(0.4, -3.0)),
                     by::level(), down, 6.0).with(all_bands));
    r.push_back(turn("fet", "input_db", -12.0, 30.0, in::tone(200, 0.3, -12.0), by::harmonics(200), up, 6.0));
    r.push_back(turn("fet", "output_db", -12.0, 6.0, in::noise(0.3), by::level(), up, 12.0));
    r.push_back(turn("fet", "attack_us", 20.0, 800.0, in::tone_step(1000, -40, -3, 0.2, 0.3),
                     by::peak_level(Window{0.2, 0.203}), up, 1.0).with({{"input_db", 24.0}, {"ratio", 20.0}}));
    r.push_back(turn("fet", "release_ms", 50.0, 1100.0, in::tone_step(1000, -3, -30, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0).with({{"input_db", 24.0}, {"ratio", 20.0}}));
    r.push_back(turn("fet", "ratio", 4.0, 20.0, in::tone(1000, 0.3, -3.0), by::level(), down, 2.0)
                    .with({{"input_db", 30.0}})
                    .except("all", "all ratios at once sets its own ratio"));
    r.push_back(turn("fet", "all", 0.0, 1.0, in::tone(200, 0.3, -3.0), by::level(), down, 1.0)
                    .with({{"input_db", 24.0}}));
    r.push_back(turn("fet", "mix", 0.0, 1.0, in::tone(200, 0.3, -12.0), by::harmonics(200), up, 6.0)
                    .with({{"input_db", 30.0}, {"ratio", 20.0}}));

    r.push_back(turn("opto", "peak_reduction", 0.0, 1.0, in::noise(0.5), by::level(), down, 4.0));
    r.push_back(turn("opto", "gain_db", 0.0, 12.0, in::noise(0.3), by::level(), up, 10.0));
    r.push_back(turn("opto", "limit", 0.0, 1.0, in::tone(1000, 0.5, -3.0), by::level(), down, 1.0)
                    .with({{"peak_reduction", 0.8}}));
    r.push_back(turn("opto", "warmth", 0.0, 1.0, in::tone(200, 0.3, -3.0), by::harmonics(200), up, 6.0)
                    .with({{"peak_reduction", 0.0}}));
    r.push_back(turn("opto", "mix", 0.0, 1.0, in::noise(0.5), by::level(), down, 4.0).with({{"peak_reduction", 1.0}}));

    r.push_back(turn("buscomp", "threshold_db", 0.0, -30.0, in::noise(0.4), by::level(), down, 6.0));
    r.push_back(turn("buscomp", "ratio", 2.0, 10.0, in::noise(0.4), by::level(), down, 3.0)
                    .with({{"threshold_db", -30.0}}));
    const Params bus_hard = {{"threshold_db", -30.0}, {"ratio", 10.0}, {"auto_release", 0.0}};
    r.push_back(turn("buscomp", "attack_ms", 0.1, 30.0, in::tone_step(1000, -40, -6, 0.2, 0.3),
                     by::peak_level(kAfterStepUp), up, 3.0).with(bus_hard));
    r.push_back(turn("buscomp", "release_s", 0.1, 1.2, in::tone_step(1000, -6, -40, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0).with(bus_hard));
    // After one short loud burst the program-dependent release lets go faster than a fixed 1.2 s.
    r.push_back(turn("buscomp", "auto_release", 0.0, 1.0, in::tone_step(1000, -6, -40, 0.05, 0.35),
                     by::level(Window{0.15, 0.3}), up, 1.0)
                    .with({{"threshold_db", -30.0}, {"ratio", 10.0}, {"release_s", 1.2}}));
    r.push_back(turn("buscomp", "makeup_db", 0.0, 12.0, in::noise(0.3), by::level(), up, 10.0));
    r.push_back(turn("buscomp", "mix", 0.0, 1.0, in::noise(0.4), by::level(), down, 6.0)
                    .with({{"threshold_db", -30.0}, {"ratio", 10.0}}));
    r.push_back(turn("buscomp", "sc_hpf_hz", 20.0, 500.0, in::tone(60, 0.4, -6.0), by::level(), up, 4.0)
                    .with({{"threshold_db", -30.0}, {"ratio", 10.0}}));
    r.push_back(turn("buscomp", "sc_external", 0.0, 1.0, in::keyed(in::tone(1000, 0.4, -30.0), in::noise(0.4, -3)),
                     by::level(), down, 6.0).with({{"threshold_db", -30.0}, {"ratio", 10.0}}));

    r.push_back(turn("clipper", "input_db", 0.0, 18.0, in::tone(200, 0.3, -6.0), by::harmonics(200), up, 10.0));
    r.push_back(turn("clipper", "ceiling_db", 0.0, -18.0, in::tone(200, 0.3, -6.0), by::peak_level(), down, 8.0));
    r.push_back(turn("clipper", "shape", 0.0, 1.0, in::tone(200, 0.3, -3.0), by::band(4000, 20000), down, 3.0)
                    .with({{"input_db", 12.0}}));
    r.push_back(turn("clipper", "output_db", -12.0, 6.0, in::tone(200, 0.3, -6.0), by::level(), up, 12.0));
    r.push_back(turn("clipper", "delta", 0.0, 1.0, in::tone(200, 0.3, -6.0), by::harmonics(200), up, 6.0)
                    .with({{"input_db", 6.0}}));

    r.push_back(turn("transient", "attack_db", -12.0, 12.0, in::hits(0.1, 0.08, 0.4), by::peak_level(), up, 2.0));
    r.push_back(turn("transient", "sustain_db", -12.0, 12.0, in::hits(0.1, 0.08, 0.4), by::swing(), down, 2.0));
}

// Equalisers and tone shapers.
void tone(std::vector<Row>& r) {
    // The parametric EQ: band 1's fields on a bell at 1 kHz, then each band's gain on a bell at its default
    // frequency, so every band's keys reach their own band.
    const Params bell = {{"b1_on", 1.0}, {"b1_type", 0.0}, {"b1_freq", 1000.0}, {"b1_gain", 12.0}, {"b1_q", 1.0}};
    r.push_back(turn("eq", "b1_on", 0.0, 1.0, in::noise(0.3), by::gain(800, 1250), up, 8.0)
                    .with({{"b1_type", 0.0}, {"b1_freq", 1000.0}, {"b1_gain", 12.0}}));
    r.push_back(turn("eq", "b1_bypass", 0.0, 1.0, in::noise(0.3), by::gain(800, 1250), down, 8.0).with(bell));
    r.push_back(turn("eq", "b1_freq", 300.0, 3000.0, in::noise(0.3), by::dip(100, 10000), up, 1000.0)
                    .with(bell).with({{"b1_gain", -12.0}}));
    r.push_back(turn("eq", "b1_q", 0.3, 6.0, in::noise(0.3), by::boost_width(1000), down, 1.0).with(bell));
    r.push_back(turn("eq", "b1_q", 0.5, 4.0, in::noise(0.3), by::bandwidth(200, 5000), down, 1.0)
                    .with({{"b1_on", 1.0}, {"b1_type", 6.0}, {"b1_freq", 1000.0}})
                    .named("eq_b1_q_band_pass"));
    r.push_back(turn("eq", "b1_slope", 6.0, 48.0, in::noise(0.3), by::gain(100, 250), down, 10.0)
                    .with({{"b1_on", 1.0}, {"b1_type", 3.0}, {"b1_freq", 1000.0}}));
    r.push_back(turn("eq", "b1_place", 1.0, 2.0, in::noise(0.3), by::balance(), up, 2.0).with(bell));
    r.push_back(turn("eq", "b1_place", 3.0, 4.0, in::stereo_noise(0.3), by::side_mid_band(800, 1250), up, 12.0).with(bell)
                    .named("eq_b1_place_mid_to_side"));
    r.push_back(turn("eq", "b1_dyn_range", 0.0, -24.0, in::noise(0.3), by::gain(800, 1250), down, 4.0)
                    .with(bell).with({{"b1_dyn_thresh", -90.0}}));
    r.push_back(turn("eq", "b1_dyn_thresh", -90.0, 0.0, in::noise(0.3), by::gain(800, 1250), up, 4.0)
                    .with(bell).with({{"b1_dyn_range", -24.0}}));
    // Band 1's gain where it is placed, fed two different noises: on one side it leaves the other alone.
    const Axis place{"b1_place", {{"stereo", 0}, {"left", 1, Sides::left}, {"right", 2, Sides::right}, {"mid", 3},
                                  {"side", 4}}};
    r.push_back(turn("eq", "b1_gain", -12.0, 12.0, in::two_noises(0.3), by::gain(800, 1250), up, 8.0)
                    .with({{"b1_on", 1.0}, {"b1_type", 0.0}, {"b1_freq", 1000.0}, {"b1_q", 1.0}})
                    .across(place)
                    .named("eq_b1_gain_placed"));
    r.push_back(turn("eq", "output_db", -12.0, 12.0, in::noise(0.3), by::level(), up, 20.0));
    r.push_back(turn("eq", "scale", 0.0, 2.0, in::noise(0.3), by::gain(800, 1250), up, 12.0).with(bell));
    r.push_back(turn("eq", "auto_gain", 0.0, 1.0, in::noise(0.3), by::level(), down, 1.0)
                    .with(bell).with({{"b1_q", 0.3}}));
    r.push_back(turn("eq", "solo_band", 0.0, 1.0, in::noise(0.3), by::gain(8000, 16000), down, 10.0).with(bell));
    const double freq[24] = {300, 1000, 3500, 80,  120, 8000, 18000, 200,  500,   2000,  5000, 12000,
                             60,  150,  400,  800, 1500, 2500, 4500, 6500, 10000, 15000, 40,   100};
    for (int b = 1; b <= 24; ++b) {
        const std::string k = "b" + std::to_string(b);
        const double f = freq[b - 1];
        r.push_back(turn("eq", k + "_gain", -12.0, 12.0, in::noise(0.3), by::gain(f / 1.2, f * 1.2), up, 8.0)
                        .with({{k + "_on", 1.0}, {k + "_type", 0.0}, {k + "_q", 2.0}}));
    }

    const Params tube_flat = {{"low_boost_db", 0.0}, {"low_atten_db", 0.0}, {"high_boost_db", 0.0}, {"drive", 0.0}};
    r.push_back(turn("tubeeq", "low_boost_db", 0.0, 12.0, in::noise(0.5), by::gain(20, 60), up, 4.0).with(tube_flat));
    r.push_back(turn("tubeeq", "low_freq", 0.0, 3.0, in::noise(0.5), by::gain(100, 200), up, 2.0)
                    .with(tube_flat).with({{"low_boost_db", 12.0}}));
    r.push_back(turn("tubeeq", "low_atten_db", 0.0, 12.0, in::noise(0.5), by::gain(100, 300), down, 2.0)
                    .with(tube_flat));
    r.push_back(turn("tubeeq", "high_boost_db", 0.0, 12.0, in::noise(0.5), by::gain(8000, 12000), up, 4.0)
                    .with(tube_flat));
    r.push_back(turn("tubeeq", "high_freq", 0.0, 6.0, in::noise(0.5), by::centroid(), up, 500.0)
                    .with(tube_flat).with({{"high_boost_db", 12.0}}));
    r.push_back(turn("tubeeq", "high_bw", 0.0, 1.0, in::noise(0.5), by::boost_width(8000.0), up, 0.3)
                    .with(tube_flat).with({{"high_boost_db", 10.0}, {"high_freq", 3.0}}));
    r.push_back(turn("tubeeq", "high_atten_db", 0.0, 12.0, in::noise(0.5), by::gain(10000, 20000), down, 3.0)
                    .with(tube_flat).with({{"high_atten_freq", 1.0}}));
    r.push_back(turn("tubeeq", "high_atten_freq", 0.0, 2.0, in::noise(0.5), by::gain(6000, 12000), up, 2.0)
                    .with(tube_flat).with({{"high_atten_db", 12.0}}));
    r.push_back(turn("tubeeq", "drive", 0.0, 1.0, in::tone(200, 0.3, -3.0), by::harmonics(200), up, 6.0)
                    .with(tube_flat));
    r.push_back(turn("tubeeq", "output_db", -12.0, 12.0, in::noise(0.3), by::level(), up, 20.0));

    r.push_back(turn("bassenh", "harmonics", 0.0, 1.0, in::tone(60, 0.4, -12.0), by::harmonics(60), up, 6.0));
    r.push_back(turn("bassenh", "freq", 40.0, 250.0, in::tone(100, 0.4, -12.0), by::harmonics(100), up, 6.0)
                    .with({{"harmonics", 1.0}}));
    r.push_back(turn("bassenh", "bass_db", -24.0, 6.0, in::noise(0.4), by::gain(30, 60), up, 10.0)
                    .with({{"harmonics", 0.0}}));
    r.push_back(turn("bassenh", "output_db", -12.0, 12.0, in::noise(0.3), by::level(), up, 20.0));

    const Params amp_clean = {{"gain_db", 0.0}};
    r.push_back(turn("amp", "model", 0.0, 2.0, in::tone(200, 0.3, -30.0), by::harmonics(200), up, 6.0)
                    .with({{"gain_db", 6.0}}));
    r.push_back(turn("amp", "gain_db", 0.0, 48.0, in::tone(200, 0.3, -30.0), by::harmonics(200), up, 6.0));
    r.push_back(turn("amp", "bass", -12.0, 12.0, in::noise(0.4, -30), by::gain(60, 150), up, 6.0).with(amp_clean));
    r.push_back(turn("amp", "mid", -12.0, 12.0, in::noise(0.4, -30), by::gain(500, 1000), up, 6.0).with(amp_clean));
    r.push_back(turn("amp", "treble", -12.0, 12.0, in::noise(0.4, -30), by::gain(2500, 5000), up, 6.0)
                    .with(amp_clean));
    r.push_back(turn("amp", "presence", -12.0, 12.0, in::noise(0.4, -30), by::gain(3500, 5000), up, 4.0)
                    .with(amp_clean));
    r.push_back(turn("amp", "cab", 0.0, 1.0, in::noise(0.4, -30), by::tilt(500, 10000), down, 10.0).with(amp_clean));
    r.push_back(turn("amp", "level_db", -24.0, 6.0, in::noise(0.3, -30), by::level(), up, 20.0).with(amp_clean));
}

// Drive and lo-fi.
void colour(std::vector<Row>& r) {
    // The fuzz curve bends even the quietest signal: undriven, its harmonics are 9 dB below their driven level.
    r.push_back(turn("saturator", "drive_db", 0.0, 30.0, in::tone(200, 0.3, -12.0), by::harmonics(200), up, 6.0));
    const Params driven = {{"drive_db", 24.0}};
    r.push_back(turn("saturator", "tone_hz", 20000.0, 1000.0, in::tone(200, 0.3, -6.0), by::band(2000, 20000), down, 10.0)
                    .with(driven));
    r.push_back(turn("saturator", "mix", 0.0, 1.0, in::tone(200, 0.3, -6.0), by::harmonics(200), up, 10.0)
                    .with(driven));
    r.push_back(turn("saturator", "output_db", -12.0, 6.0, in::tone(200, 0.3, -12.0), by::level(), up, 12.0));
    r.push_back(turn("saturator", "tilt_db", -6.0, 6.0, in::tone(200, 0.3, -6.0), by::centroid(), up, 50.0)
                    .with(driven));
    r.push_back(turn("saturator", "low_cut_hz", 20.0, 1000.0, in::noise(0.3), by::gain(50, 200), down, 6.0)
                    .with(driven));
    r.push_back(turn("saturator", "punish", 0.0, 1.0, in::tone(200, 0.3, -20.0), by::harmonics(200), up, 3.0)
                    .with({{"drive_db", 6.0}}));
    r.push_back(turn("saturator", "oversample", 0.0, 1.0, in::tone(9700, 0.3, -6.0), by::aliasing(9700), down, 1.0)
                    .with({{"drive_db", 24.0}})
                    .only(kSaturatorMode, {"hard", "fuzz"}, "only the hard curves fold enough above 9.7 kHz to tell"));
    r.push_back(turn("saturator", "auto_gain", 0.0, 1.0, in::tone(200, 0.3, -20.0), by::level(), down, 3.0)
                    .with({{"drive_db", 30.0}})
                    .except("pentode", "its undriven make-up already lands this tone within 1.5 dB of auto gain's")
                    .except("transistor", "its undriven make-up already lands this tone within 2.5 dB of auto gain's"));

    // The retro box, every module off but the one in the row.
    const Params bare = {{"noise", 0.0},   {"wobble", 0.0}, {"distort", 0.0}, {"digital", 0.0},
                         {"space", 0.0},   {"magnetic", 0.0}, {"tone", 0.0}, {"bits", 16.0}};
    r.push_back(turn("retro", "noise", 0.0, 1.0, in::tone(1000, 0.3), by::error(), up, 10.0).with(bare)
                    .across(kRetroNoise));
    r.push_back(turn("retro", "wobble", 0.0, 1.0, in::tone(1000, 0.5), by::sidebands(1000, 3), up, 6.0).with(bare));
    r.push_back(turn("retro", "wobble_rate_hz", 0.1, 6.0, in::tone(1000, 0.5), by::sidebands(1000, 3), up, 3.0)
                    .with(bare).with({{"wobble", 1.0}}));
    r.push_back(turn("retro", "distort", 0.0, 1.0, in::tone(200, 0.3), by::harmonics(200), up, 6.0).with(bare));
    r.push_back(turn("retro", "digital", 0.0, 1.0, in::noise(0.3), by::error(), up, 6.0)
                    .with(bare).with({{"bits", 4.0}}));
    r.push_back(turn("retro", "bits", 16.0, 4.0, in::noise(0.3), by::error(), up, 6.0)
                    .with(bare).with({{"digital", 1.0}, {"rate_hz", 48000.0}}));
    r.push_back(turn("retro", "rate_hz", 48000.0, 4000.0, in::noise(0.3), by::error(), up, 6.0)
                    .with(bare).with({{"digital", 1.0}}));
    r.push_back(turn("retro", "space", 0.0, 1.0, in::noise_burst(0.1, 0.4), by::decay(30.0), up, 0.03).with(bare));
    r.push_back(turn("retro", "magnetic", 0.0, 1.0, in::noise(0.3), by::centroid(), down, 300.0).with(bare));
    r.push_back(turn("retro", "tone", -1.0, 1.0, in::noise(0.3), by::centroid(), up, 1000.0).with(bare));
    r.push_back(turn("retro", "magnitude", 0.0, 1.0, in::tone(200, 0.3), by::harmonics(200), up, 6.0)
                    .with(bare).with({{"distort", 1.0}}));
    r.push_back(turn("retro", "mix", 0.0, 1.0, in::noise(0.3), by::error(), up, 6.0)
                    .with(bare).with({{"digital", 1.0}, {"bits", 4.0}}));
    r.push_back(turn("retro", "output_db", -12.0, 12.0, in::noise(0.3), by::level(), up, 20.0).with(bare));

    r.push_back(turn("distortion", "drive_db", 0.0, 36.0, in::tone(200, 0.3, -12.0), by::harmonics(200), up, 6.0));
    r.push_back(turn("distortion", "tone_hz", 20000.0, 1000.0, in::tone(200, 0.3, -6.0), by::band(2000, 20000), down, 10.0));
    r.push_back(turn("distortion", "mix", 0.0, 1.0, in::tone(200, 0.3, -6.0), by::harmonics(200), up, 10.0));
    r.push_back(turn("distortion", "pre_hz", 20.0, 2000.0, in::noise(0.3), by::tilt(150, 5000), up, 2.0));
    r.push_back(turn("distortion", "dynamics", 0.0, 1.0, in::tone_step(200, -6, -36, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 3.0)
                    .except("fold", "folding does not squash the level: there is no level to give back")
                    .except("bitcrush", "crushing does not squash the level: there is no level to give back")
                    .except("downsample", "downsampling does not squash the level: there is no level to give back"));
}

// Delays, reverbs and modulation.
void space(std::vector<Row>& r) {
    const Params echo = {{"mix", 0.5}, {"feedback", 0.0}, {"low_cut", 20.0}, {"high_cut", 20000.0}};
    // The space echo's second and third heads repeat at two and three times the time.
    const auto later_heads = [](Row row, const std::string& why) {
        return row.except("space_echo_head2", why).except("space_echo_head3", why).except("space_echo_heads23", why);
    };
    r.push_back(later_heads(turn("delay", "time_ms", 50.0, 200.0, in::noise(0.5), by::lag(0.01, 0.3), up, 0.1)
                                .with(echo),
                            "the first repeat at 400 ms or later is past the render: the short row holds there"));
    r.push_back(turn("delay", "time_ms", 20.0, 60.0, in::noise(0.5), by::lag(0.01, 0.3), up, 0.03)
                    .with(echo)
                    .named("delay_time_ms_short"));
    r.push_back(later_heads(turn("delay", "sync", 0.0, 1.0, in::noise(0.7), by::lag(0.01, 0.6), up, 0.3)
                                .with(echo).with({{"time_ms", 100.0}}),
                            "a beat's first repeat at two or three beats is past the render"));
    r.push_back(later_heads(turn("delay", "feedback", 0.0, 0.8, in::noise_burst(0.05, 0.6), by::decay(30.0), up, 0.2)
                                .with(echo).with({{"time_ms", 50.0}}),
                            "a gap before the first repeat ends the decay at once: the late repeats row holds there")
                    .except("space_echo_heads13", "the gap between the first and third heads' repeats ends the decay "
                                                  "at once: the late repeats row holds there"));
    // Without feedback, nothing repeats past the last head (at most 150 ms after the burst).
    r.push_back(turn("delay", "feedback", 0.0, 0.8, in::noise_burst(0.05, 0.6), by::level(Window{0.3, 0.6}), up, 20.0)
                    .with(echo).with({{"time_ms", 50.0}})
                    .named("delay_feedback_late_repeats"));
    const auto pong = [](Row row) {
        return not_space_echo(row, "the space echo has no ping-pong")
            .except("ping_pong", "the ping-pong style always alternates");
    };
    r.push_back(pong(turn("delay", "ping_pong", 0.0, 1.0, in::noise_burst(0.05, 0.4), by::side_mid(Window{0.05, 0.4}),
                          up, 6.0).with(echo).with({{"time_ms", 60.0}, {"feedback", 0.5}})));
    // The first repeat leaves on the left, the second on the right.
    r.push_back(pong(turn("delay", "ping_pong", 0.0, 1.0, in::noise_burst(0.05, 0.3), by::balance(Window{0.065, 0.105}),
                          down, 20.0).with(echo).with({{"time_ms", 60.0}, {"feedback", 0.5}, {"mix", 1.0}})
                         .named("delay_ping_pong_first_repeat_left")));
    // A source on the left: ping-pong carries its repeats across to the right; without it they stay left.
    r.push_back(pong(turn("delay", "ping_pong", 0.0, 1.0, in::left_only(in::noise_burst(0.05, 0.4)),
                          by::balance(Window{0.06, 0.4}), up, 20.0)
                         .with(echo).with({{"time_ms", 60.0}, {"feedback", 0.5}, {"mix", 1.0}})
                         .named("delay_ping_pong_left_source")));
    // A source on one side echoes on that side alone: as the echoes come in, the other side stays silent.
    for (const bool left : {true, false}) {
        const Stimulus burst = in::noise_burst(0.05, 0.4);
        r.push_back(turn("delay", "mix", 0.0, 1.0, left ? in::left_only(burst) : in::right_only(burst),
                         by::level(Window{0.06, 0.4}), up, 10.0)
                        .with(echo).with({{"time_ms", 60.0}, {"feedback", 0.5}})
                        .reading(left ? Sides::left : Sides::right)
                        .except("ping_pong", "the ping-pong style sends the repeats across")
                        .named(left ? "delay_mix_left_source" : "delay_mix_right_source"));
    }
    // Width 0 puts a left source's repeats in the middle; 1 leaves them on the left.
    r.push_back(turn("delay", "width", 0.0, 1.0, in::left_only(in::noise_burst(0.05, 0.4)),
                     by::balance(Window{0.06, 0.4}),
                     down, 20.0).with(echo).with({{"mix", 1.0}, {"time_ms", 60.0}})
                    .except("ping_pong", "the ping-pong style sends the repeats across")
                    .named("delay_width_left_source"));
    r.push_back(turn("delay", "low_cut", 20.0, 2000.0, in::noise_burst(0.05, 0.5), by::centroid(Window{0.1, 0.5}), up,
                     500.0).with(echo).with({{"mix", 1.0}, {"time_ms", 50.0}, {"feedback", 0.7}})
                    .except("space_echo_head3", kFewPasses)
                    .except("space_echo_heads23", kFewPasses));
    // Read after the space echo's three heads have played the burst as it was recorded (the loop's filters colour
    // what is recorded back).
    r.push_back(turn("delay", "high_cut", 20000.0, 1000.0, in::noise_burst(0.05, 0.5), by::centroid(Window{0.2, 0.5}),
                     down, 500.0).with(echo).with({{"mix", 1.0}, {"time_ms", 50.0}, {"feedback", 0.7}}));
    r.push_back(turn("delay", "mix", 0.0, 1.0, in::noise(0.4), by::dry(), down, 0.3).with({{"time_ms", 20.0}}));
    {
        Row feel = turn("delay", "feel", 0.0, 33.0, in::noise_burst(0.02, 0.5), by::lag(0.05, 0.18, Window{0.0, 0.5}),
                        up, 0.02).with(echo).with({{"time_ms", 100.0}, {"feedback", 0.6}});
        r.push_back(not_space_echo(feel, "the heads set the repeat times; feel swings the other styles' two taps"));
    }
    r.push_back(turn("delay", "saturation", 0.0, 1.0, in::tone(200, 0.4, -3.0), by::harmonics(200), up, 3.0)
                    .with(echo).with({{"mix", 1.0}, {"time_ms", 20.0}, {"feedback", 0.6}}));
    r.push_back(turn("delay", "wobble", 0.0, 1.0, in::tone(1000, 0.6), by::sidebands(1000, 3), up, 3.0)
                    .with(echo).with({{"mix", 1.0}, {"time_ms", 20.0}}));
    r.push_back(turn("delay", "duck", 0.0, 1.0, in::noise(0.4), by::level(), down, 2.0)
                    .with(echo).with({{"mix", 1.0}, {"time_ms", 20.0}, {"feedback", 0.5}}));
    r.push_back(turn("delay", "width", 0.0, 2.0, in::stereo_noise(0.4), by::side_mid(), up, 3.0)
                    .with(echo).with({{"mix", 1.0}, {"time_ms", 20.0}}));
    r.push_back(turn("delay", "heads", 0.0, 2.0, in::noise(0.6), by::lag(0.01, 0.5), up, 0.05)
                    .with(echo).with({{"time_ms", 60.0}})
                    .only(kStyle, {"space_echo"}, "the heads are the space echo's"));

    const Params wet = {{"mix", 1.0}, {"low_cut", 20.0}, {"predelay_ms", 0.0}};
    r.push_back(turn("reverb", "size", 0.0, 1.0, in::noise_burst(0.05, 0.8), by::decay(30.0), up, 0.1)
                    .with(wet)
                    .only(kAlgo, {"classic"}, "only classic's size sets the decay; the others take it from decay_s"));
    r.push_back(turn("reverb", "decay_s", 0.3, 3.0, in::noise_burst(0.05, 0.8), by::decay(20.0), up, 0.1).with(wet)
                    .except("classic", "classic's decay is set by size"));
    r.push_back(turn("reverb", "damping", 0.0, 1.0, in::noise_burst(0.05, 0.5), by::centroid(Window{0.15, 0.5}), down,
                     300.0).with(wet));
    r.push_back(turn("reverb", "predelay_ms", 0.0, 200.0, in::noise_burst(0.02, 0.4), by::level(Window{0.03, 0.12}),
                     down, 6.0).with(wet));
    r.push_back(turn("reverb", "predelay_sync", 0.0, 0.5, in::noise_burst(0.02, 0.5), by::level(Window{0.03, 0.2}),
                     down, 6.0).with(wet));
    r.push_back(turn("reverb", "low_cut", 20.0, 1000.0, in::noise(0.5), by::gain(50, 300), down, 6.0).with(wet));
    r.push_back(turn("reverb", "high_cut", 20000.0, 2000.0, in::noise(0.5), by::centroid(), down, 500.0).with(wet));
    r.push_back(turn("reverb", "width", 0.0, 1.0, in::noise(0.5), by::side_mid(), up, 6.0).with(wet));
    r.push_back(turn("reverb", "mix", 0.0, 1.0, in::noise(0.4), by::dry(), down, 0.3));
    // A short decay, read once the tail has built up: a still tail holds the tone on each side.
    const Params still = {{"decay_s", 0.4}};
    r.push_back(turn("reverb", "mod_depth", 0.0, 1.0, in::tone(1000, 0.8), by::sidebands(1000, 3, Window{0.4, 0.0}), up,
                     2.0).with(wet).with(still).with({{"mod_rate", 5.0}})
                    .except("classic", "classic's tail is not modulated"));
    r.push_back(turn("reverb", "mod_rate", 0.05, 5.0, in::tone(1000, 0.8), by::sidebands(1000, 3, Window{0.4, 0.0}), up,
                     2.0).with(wet).with(still).with({{"mod_depth", 1.0}})
                    .except("classic", "classic's tail is not modulated")
                    .moved_order_only("a moved rate leaves the sweep at another phase, and the tail's sidebands "
                                      "read it: the hall's right side 4 dB apart"));
    r.push_back(turn("reverb", "early", 0.0, 1.0, in::noise_burst(0.05, 0.8), by::level(Window{0.3, 0.8}), down, 6.0)
                    .with(wet).except("classic", "classic has no early reflections"));
    r.push_back(turn("reverb", "duck", 0.0, 1.0, in::noise(0.4), by::level(), down, 2.0)
                    .with({{"mix", 0.5}}));

    r.push_back(turn("shimmer", "decay_s", 1.0, 10.0, in::noise_burst(0.05, 0.8), by::decay(20.0), up, 0.1)
                    .with({{"mix", 1.0}, {"predelay_ms", 0.0}}));
    r.push_back(turn("shimmer", "size", 0.0, 1.0, in::noise_burst(0.01, 0.3), by::level(Window{0.012, 0.03}), down, 6.0)
                    .with({{"mix", 1.0}, {"predelay_ms", 0.0}}));
    r.push_back(turn("shimmer", "damping", 0.0, 1.0, in::noise_burst(0.05, 0.5), by::centroid(Window{0.15, 0.5}),
                     down, 300.0).with({{"mix", 1.0}, {"predelay_ms", 0.0}, {"shimmer", 0.0}}));
    r.push_back(turn("shimmer", "shimmer", 0.0, 1.0, in::tone(300, 0.6), by::band(550, 650), up, 3.0)
                    .with({{"mix", 1.0}, {"predelay_ms", 0.0}}));
    r.push_back(turn("shimmer", "pitch", 0.0, 3.0, in::tone(600, 0.6), by::band(250, 350), up, 3.0)
                    .with({{"mix", 1.0}, {"predelay_ms", 0.0}, {"shimmer", 1.0}}));
    // The lines' slow sweep (0.6 Hz) takes each side its own way: in half a second one side may barely move.
    r.push_back(turn("shimmer", "mod", 0.0, 1.0, in::tone(1000, 0.6), by::sidebands(1000, 3), up, 2.0)
                    .reading(Sides::pair)
                    .with({{"mix", 1.0}, {"shimmer", 0.0}}));
    r.push_back(turn("shimmer", "freeze", 0.0, 1.0, in::noise_burst(0.1, 0.8), by::level(Window{0.5, 0.8}), up, 10.0)
                    .with({{"mix", 1.0}, {"decay_s", 1.0}, {"predelay_ms", 0.0}})
                    .not_moved("freeze holds what the tail holds as it closes (over 50 ms): pressed in the silent "
                               "count-in it holds silence; set before the start it holds the burst's first 50 ms"));
    r.push_back(turn("shimmer", "predelay_ms", 0.0, 200.0, in::noise_burst(0.02, 0.4), by::level(Window{0.03, 0.12}),
                     down, 6.0).with({{"mix", 1.0}}));
    r.push_back(turn("shimmer", "low_cut", 20.0, 1000.0, in::noise(0.5), by::gain(50, 300), down, 6.0)
                    .with({{"mix", 1.0}}));
    r.push_back(turn("shimmer", "mix", 0.0, 1.0, in::noise(0.4), by::dry(), down, 0.3));

    // With a mono input, only sides modulated apart make the wet signal wide.
    r.push_back(turn("chorus", "mix", 0.0, 1.0, in::noise(0.5), by::side_mid(), up, 10.0).named("chorus_mix_width"));
    r.push_back(turn("chorus", "mix", 0.0, 1.0, in::noise(0.5), by::dry(), down, 0.2));
    r.push_back(turn("chorus", "rate_hz", 0.3, 4.0, in::tone(1000, 1.0), by::swing_rate(), up, 2.0)
                    .with({{"mix", 1.0}}));
    r.push_back(turn("chorus", "depth_ms", 0.0, 5.0, in::tone(1000, 0.6), by::sidebands(1000, 3), up, 10.0)
                    .with({{"mix", 1.0}}));
    r.push_back(turn("chorus", "delay_ms", 5.0, 30.0, in::noise(0.5), by::lag(0.002, 0.05), up, 0.015)
                    .with({{"mix", 1.0}, {"depth_ms", 0.0}}));
    r.push_back(turn("chorus", "feedback", 0.0, 0.8, in::noise_burst(0.05, 0.4), by::decay(30.0), up, 0.03)
                    .with({{"mix", 1.0}}));

    r.push_back(turn("phaser", "stages", 2.0, 12.0, in::noise(0.4), by::ripple(100, 10000), up, 1.0)
                    .with({{"depth", 0.0}, {"feedback", 0.0}}));
    r.push_back(turn("phaser", "rate_hz", 0.5, 4.0, in::tone(800, 1.0), by::swing_rate(), up, 2.0));
    r.push_back(turn("phaser", "sync", 0.0, 0.25, in::tone(800, 1.0), by::swing_rate(), up, 2.0)
                    .with({{"rate_hz", 0.5}}));
    r.push_back(turn("phaser", "depth", 0.0, 1.0, in::tone(800, 1.0), by::swing(), up, 2.0));
    r.push_back(turn("phaser", "feedback", 0.0, 0.9, in::noise(0.4), by::ripple(100, 10000), up, 1.0)
                    .with({{"depth", 0.0}}));
    r.push_back(turn("phaser", "center_hz", 200.0, 3000.0, in::noise(0.4), by::dip(100, 10000), up, 300.0)
                    .with({{"depth", 0.0}, {"stages", 2.0}}));
    r.push_back(turn("phaser", "spread", 0.0, 180.0, in::noise(0.5), by::side_mid(), up, 6.0));
    r.push_back(turn("phaser", "mix", 0.0, 0.5, in::noise(0.4), by::ripple(100, 10000), up, 1.0)
                    .with({{"depth", 0.0}}));

    r.push_back(turn("flanger", "delay_ms", 1.0, 8.0, in::noise(0.4), by::lag(0.0005, 0.012), up, 0.003)
                    .with({{"depth", 0.0}, {"feedback", 0.0}})
                    .except("through_zero", "through zero, delay_ms sets only how far the sweep reaches, and depth 0 "
                                            "stills it"));
    r.push_back(turn("flanger", "rate_hz", 0.5, 4.0, in::tone(800, 1.0), by::swing_rate(), up, 2.0));
    r.push_back(turn("flanger", "sync", 0.0, 0.25, in::tone(800, 1.0), by::swing_rate(), up, 2.0)
                    .with({{"rate_hz", 0.5}}));
    // At 2 Hz the second of tone sees the sweep cross the dry path through zero.
    r.push_back(turn("flanger", "depth", 0.0, 1.0, in::tone(800, 1.0), by::swing(), up, 2.0).with({{"rate_hz", 2.0}}));
    r.push_back(turn("flanger", "feedback", 0.0, 0.9, in::noise(0.4), by::ripple(100, 10000), up, 1.0)
                    .with({{"depth", 0.0}})
                    .except("through_zero", kStillThroughZero));
    r.push_back(turn("flanger", "spread", 0.0, 90.0, in::noise(0.5), by::side_mid(), up, 6.0));
    r.push_back(turn("flanger", "mix", 0.0, 0.5, in::noise(0.4), by::ripple(100, 10000), up, 1.0)
                    .with({{"depth", 0.0}})
                    .except("through_zero", kStillThroughZero));

    r.push_back(turn("tremolo", "rate_hz", 1.0, 8.0, in::tone(1000, 1.0), by::swing_rate(), up, 3.0));
    r.push_back(turn("tremolo", "sync", 0.0, 0.25, in::tone(1000, 1.0), by::swing_rate(), up, 3.0)
                    .with({{"rate_hz", 1.0}}));
    r.push_back(turn("tremolo", "depth", 0.0, 1.0, in::tone(1000, 0.5), by::swing(), up, 3.0));
    r.push_back(turn("tremolo", "phase", 0.0, 180.0, in::tone(1000, 0.5), by::side_mid(), up, 10.0));
    r.push_back(turn("tremolo", "smooth_ms", 0.0, 20.0, in::tone(200, 0.5), by::band(3000, 20000), down, 3.0)
                    .with({{"depth", 1.0}})
                    .only(kTremoloShape, {"square", "saw"}, "only the square's and the saw's corners are rounded"));
    r.push_back(turn("tremolo", "mix", 0.0, 1.0, in::tone(1000, 0.5), by::swing(), up, 1.5));

    r.push_back(turn("shifter", "shift_hz", -500.0, 500.0, in::tone(1000, 0.4), by::centroid(), up, 500.0)
                    .with({{"mix", 1.0}})
                    .except("ring", "a ring modulator's sidebands lie either side of the tone, whichever the sign"));
    r.push_back(turn("shifter", "mode", 0.0, 1.0, in::tone(1000, 0.4), by::band(400, 600), up, 10.0)
                    .with({{"mix", 1.0}, {"shift_hz", 500.0}}));
    r.push_back(turn("shifter", "feedback", 0.0, 0.9, in::tone(1000, 0.4), by::band(1800, 2200), up, 6.0)
                    .with({{"mix", 1.0}, {"shift_hz", 500.0}}));
    r.push_back(turn("shifter", "spread", 0.0, 1.0, in::tone(1000, 0.4), by::side_mid(), up, 10.0)
                    .with({{"mix", 1.0}, {"shift_hz", 500.0}})
                    .except("ring", "a ring modulator shifts both ways at once: spread has no other way to turn"));
    // Spread turns the right channel's shift the other way: up on the left, down on the right.
    r.push_back(turn("shifter", "spread", 0.0, 1.0, in::tone(1000, 0.4), by::band_balance(1400, 1600), down, 20.0)
                    .with({{"mix", 1.0}, {"shift_hz", 500.0}})
                    .named("shifter_spread_right_goes_down")
                    .except("ring", "a ring modulator shifts both ways at once: spread has no other way to turn"));
    r.push_back(turn("shifter", "mix", 0.0, 1.0, in::tone(1000, 0.4), by::dry(), down, 0.3)
                    .with({{"shift_hz", 500.0}}));

    r.push_back(turn("autowah", "low_hz", 100.0, 2000.0, in::noise(0.4), by::centroid(), up, 500.0)
                    .with({{"sensitivity", 0.0}}));
    r.push_back(turn("autowah", "range", 0.0, 5.0, in::noise(0.4, -3.0), by::centroid(), up, 500.0)
                    .with({{"sensitivity", 1.0}}));
    r.push_back(turn("autowah", "sensitivity", 0.0, 1.0, in::noise(0.4, -3.0), by::centroid(), up, 500.0));
    r.push_back(turn("autowah", "res", 0.0, 1.0, in::noise(0.4), by::bandwidth(100, 10000), down, 0.5)
                    .with({{"sensitivity", 0.0}}));
    r.push_back(turn("autowah", "direction", 0.0, 1.0, in::noise(0.4, -3.0), by::centroid(), down, 500.0)
                    .with({{"sensitivity", 1.0}}));
    r.push_back(turn("autowah", "type", 0.0, 1.0, in::noise(0.4), by::gain(40, 150), up, 6.0)
                    .with({{"sensitivity", 0.0}}));
    r.push_back(turn("autowah", "speed_ms", 5.0, 1000.0, in::noise_step(-3, -40, 0.2, 0.4),
                     by::centroid(Window{0.23, 0.4}), up, 300.0).with({{"sensitivity", 1.0}}));
    r.push_back(turn("autowah", "mix", 0.0, 1.0, in::noise(0.4), by::dry(), down, 0.2));

    // Tempo-driven shapers play at the host's 120 BPM.
    r.push_back(turn("pump", "rate", 3.0, 13.0, in::tone(1000, 1.0), by::swing_rate(), up, 2.0));
    r.push_back(turn("pump", "depth", 0.0, 1.0, in::tone(1000, 1.0), by::swing(), up, 3.0));
    r.push_back(turn("pump", "smooth", 0.0, 1.0, in::tone(200, 1.0), by::band(3000, 20000), down, 3.0)
                    .with({{"depth", 1.0}, {"rate", 10.0}})
                    .except("offbeat", kNoCorner)
                    .except("tremolo", kNoCorner));
    r.push_back(turn("pump", "mix", 0.0, 1.0, in::tone(1000, 1.0), by::swing(), up, 3.0));
    r.push_back(turn("pump", "trigger", 0.0, 1.0, in::keyed(in::tone(1000, 1.0), in::silence(1.0)), by::swing(), down,
                     3.0).with({{"sc_external", 1.0}}));
    r.push_back(turn("gater", "rate", 3.0, 13.0, in::tone(1000, 1.0), by::swing_rate(), up, 2.0));
    r.push_back(turn("gater", "depth", 0.0, 1.0, in::tone(1000, 1.0), by::swing(), up, 3.0));
    r.push_back(turn("gater", "smooth", 0.0, 1.0, in::tone(200, 1.0), by::band(3000, 20000), down, 3.0));
    r.push_back(turn("gater", "mix", 0.0, 1.0, in::tone(1000, 1.0), by::swing(), up, 3.0));

    r.push_back(turn("ott", "amount", 0.0, 1.0, in::hits(0.1, 0.08, 0.4), by::swing(), down, 2.0));
    r.push_back(turn("ott", "attack_ms", 0.1, 200.0, in::tone_step(1000, -40, -3, 0.2, 0.3),
                     by::peak_level(kAfterStepUp), up, 2.0).with({{"amount", 1.0}}));
    r.push_back(turn("ott", "release_ms", 10.0, 2000.0, in::tone_step(1000, -3, -30, 0.2, 0.35),
                     by::level(kAfterStepDown), down, 2.0).with({{"amount", 1.0}}));
    r.push_back(turn("ott", "makeup_db", -12.0, 12.0, in::noise(0.3), by::level(), up, 15.0));
    r.push_back(turn("ott", "mix", 0.0, 1.0, in::hits(0.1, 0.08, 0.4), by::swing(), down, 2.0).with({{"amount", 1.0}}));

    r.push_back(turn("imager", "width", 0.0, 2.0, in::stereo_noise(0.3), by::side_mid(), up, 10.0));
    // Width 0 puts a source on the left in the middle; 1 leaves it on the left.
    r.push_back(turn("imager", "width", 0.0, 1.0, in::left_only(in::noise(0.3)), by::balance(), down, 20.0)
                    .named("imager_width_left_source"));
    r.push_back(turn("imager", "mono_below", 0.0, 400.0, in::stereo_noise(0.3), by::side_mid_band(50, 250), down, 10.0));
    r.push_back(turn("imager", "output_db", -12.0, 12.0, in::stereo_noise(0.3), by::level(), up, 20.0));
}

// The amp-capture player on each of its starting rigs (the axis below), fed a 110 Hz tone (a guitar's A string) or
// quiet noise. Its `ab` has no row: it plays the section a rig was captured from, which only a captured rig has.
void amp_capture(std::vector<Row>& r) {
    const auto tone = in::tone(110.0, 0.3, -18.0);
    const auto noise = in::noise(0.3, -30.0);
    r.push_back(turn("toskel", "gain", -24.0, 24.0, tone, by::harmonics(110.0), up, 6.0));
    r.push_back(turn("toskel", "input_db", -24.0, 24.0, tone, by::harmonics(110.0), up, 6.0));
    r.push_back(turn("toskel", "bass", -12.0, 12.0, noise, by::band(60.0, 150.0), up, 6.0));
    r.push_back(turn("toskel", "mid", -12.0, 12.0, noise, by::band(500.0, 1000.0), up, 6.0));
    r.push_back(turn("toskel", "treble", -12.0, 12.0, noise, by::band(2500.0, 5000.0), up, 6.0));
    r.push_back(turn("toskel", "presence", -12.0, 12.0, noise, by::band(3000.0, 6000.0), up, 4.0));
    // Tighter: less low end reaches the gain.
    r.push_back(turn("toskel", "tight", -1.0, 1.0, noise, by::band(60.0, 150.0), down, 3.0)
                    .except("guitar_high_gain", "three saturated stages level the band whatever reaches them: the "
                                                "tilt row holds there")
                    .except("bass_clean", "its corner moves from 11 to 85 Hz, mostly below the band: the tilt row "
                                          "holds there"));
    // Trimmed 24 dB, so that even three stages barely saturate: the low end against the mids.
    r.push_back(turn("toskel", "tight", -1.0, 1.0, noise, by::tilt(60.0, 600.0), up, 3.0)
                    .with({{"input_db", -24.0}})
                    .named("toskel_tight_tilt"));
    // The cabinet takes the fizz away.
    r.push_back(turn("toskel", "cab_blend", 0.0, 1.0, noise, by::band(6000.0, 12000.0), down, 6.0));
    r.push_back(turn("toskel", "level_db", -12.0, 6.0, tone, by::level(), up, 15.0));
}

// What keeps the sides apart keeps them apart: fed a source on the left, a plug-in whose control is turned in
// sends none of it to the right (what reaches the right stays at the -120 dB floor), in each of its modes. Not
// here: the reverbs (a tail sounds on both sides), the imager (extra width sends a side's source across by
// design), the bass enhancer (its harmonics come from the two low bands summed to mono), the delay (its rows
// above, ping-pong apart).
void sides_apart(std::vector<Row>& r) {
    struct Wet {
        const char* plugin;
        const char* key;
        double from, to;
        Params also;
    };
    const Wet wet[] = {
        {"compressor", "mix", 0, 1, {{"threshold_db", -40.0}}},
        {"gate", "threshold_db", -60, -20, {}},
        {"deesser", "amount_db", 0, 24, {{"threshold_db", -50.0}}},
        {"limiter", "gain_db", 0, 12, {}},
        {"multiband", "mid_gain_db", -6, 6, {}},
        {"fet", "mix", 0, 1, {{"input_db", 24.0}}},
        {"opto", "mix", 0, 1, {{"peak_reduction", 1.0}}},
        {"buscomp", "mix", 0, 1, {{"threshold_db", -30.0}}},
        {"clipper", "input_db", 0, 18, {}},
        {"transient", "attack_db", -12, 12, {}},
        {"eq", "b1_gain", -12, 12, {{"b1_on", 1.0}, {"b1_type", 0.0}, {"b1_freq", 1000.0}}},
        {"tubeeq", "low_boost_db", 0, 12, {}},
        {"amp", "gain_db", 0, 24, {}},
        {"saturator", "mix", 0, 1, {{"drive_db", 24.0}}},
        // The retro box's noise and hiss are heard on both sides: its distortion alone.
        {"retro", "mix", 0, 1, {{"noise", 0.0}, {"wobble", 0.0}, {"distort", 1.0}, {"digital", 0.0}, {"space", 0.0},
                                {"magnetic", 0.0}}},
        {"distortion", "mix", 0, 1, {}},
        {"chorus", "mix", 0, 1, {}},
        {"phaser", "mix", 0, 0.5, {}},
        {"flanger", "mix", 0, 0.5, {{"depth", 0.5}}},
        {"tremolo", "depth", 0, 1, {}},
        {"shifter", "mix", 0, 1, {{"shift_hz", 500.0}}},
        {"autowah", "mix", 0, 1, {}},
        {"pump", "depth", 0, 1, {}},
        {"gater", "depth", 0, 1, {}},
        {"ott", "amount", 0, 1, {}},
    };
    for (const Wet& w : wet) {
        r.push_back(turn(w.plugin, w.key, w.from, w.to, in::left_only(in::noise(0.3)), by::leak(), same, 1.0)
                        .with(w.also)
                        .named(std::string(w.plugin) + "_" + w.key + "_keeps_sides_apart"));
    }
}

// The shapers over the whole of a pattern: at full depth the gain, read in slices of a step or a cycle, follows the
// pattern's own table (every step of all 16, both halves) or the shape's curve; at depth 0 it is flat. The gater
// plays 1/32 steps (62.5 ms at 120 BPM: a whole pattern in 1 s), the pump two 1/8 cycles; no smoothing.
void whole_patterns(std::vector<Row>& r) {
    constexpr double step = 0.0625;
    for (std::size_t p = 0; p < std::size(kGatePatterns); ++p) {
        const std::string steps = kGatePatterns[p].steps;
        const auto open = [steps](double t) {
            const double at = t / step, whole = std::floor(at);
            return steps[std::size_t(whole) % 16] == '1' && at - whole < 0.8 ? 1.0 : 0.0;
        };
        r.push_back(turn("gater", "depth", 0.0, 1.0, in::tone(1000, 16 * step),
                         by::gain_fit(open, step / 10, {0.0, 0.0}), up, 0.95)
                        .with({{"pattern", double(p)}, {"rate", 15.0}, {"smooth", 0.0}, {"mix", 1.0}})
                        .named(std::string("gater_pattern_") + kGatePatterns[p].name + "_steps"));
    }
    constexpr double cycle = 0.25;
    for (std::size_t s = 0; s < std::size(kPumpShapes); ++s) {
        const auto level = kPumpShapes[s].level;
        const auto shape = [level](double t) { return level(t / cycle - std::floor(t / cycle)); };
        r.push_back(turn("pump", "depth", 0.0, 1.0, in::tone(1000, 2 * cycle),
                         by::gain_fit(shape, cycle / 25, {0.0, 0.0}), up, 0.9)
                        .with({{"shape", double(s)}, {"rate", 10.0}, {"smooth", 0.0}, {"mix", 1.0}})
                        .named(std::string("pump_shape_") + kPumpShapes[s].name + "_cycle"));
    }
}

std::vector<Row> effects_rows() {
    std::vector<Row> r;
    dynamics(r);
    tone(r);
    colour(r);
    space(r);
    amp_capture(r);
    sides_apart(r);
    across(r, "reverb", kAlgo);
    across(r, "delay", kStyle);
    across(r, "saturator", kSaturatorMode);
    across(r, "distortion", kDistortionType);
    across(r, "amp", kAmpModel);
    across(r, "tremolo", kTremoloShape);
    across(r, "flanger", kThroughZero);
    across(r, "shifter", kShifterMode);
    across(r, "autowah", kWahType);
    across(r, "opto", kOptoLimit);
    across(r, "fet", kFetAll);
    across(r, "toskel", material::starting_rigs());
    across(r, "gater", kGatePattern);
    across(r, "pump", kPumpShape);
    // Each of these rows reads its own pattern's table.
    whole_patterns(r);
    return r;
}

const Family kEffects("effects", effects_rows);

}  // namespace
}  // namespace controls
