// Control contracts of the sample players: the drum-kit sampler (its pads' values, the mic mixer, the pad chain
// and the kit bus), the vocal slice instrument and the sampled-instrument player (the amp-capture player's rows
// are among the effects'). The players play the test material of material.h; the sampler's pad and mic values live
// in its state, so those rows load a state per setting. Every row reads each side apart (the sampled player's
// `tone` holds on both); the slice instrument's cutoff plays on each filter type; its ping-pong delay's rows read
// the pair.
//
// Controls with no row, and why:
// - gravlok `humanize_ms`, `humanize_vel`: random (a hit's lateness or level is drawn, not set). `rr_mode`: in
//   order or at random but never the same twice, which two hits cannot tell apart.
// - gravlok pad `sat_type`: a saturation character (soft, tape, tube, hard), not an amount.
// - gravlok `room_size`: at a set `room_decay_s` it spaces the room's echoes and its pre-delay, which no level,
//   length or band orders.
// - gravlok pad `choke` -1 ("as the kit says") and the mixes: the kit's own values, set by the kit.
// - pruv `keymap`: where keys go (the rows of `split` and `slice` show the default map's routing).
// - sampled `humanize`: random.
//
// Modes the rows do not play across, and why:
// - gravlok pad `gated`: it changes only what a note-off does (the `release_ms` and `gated` rows play it); before
//   the note ends a gated pad plays the one-shot's path. The kit's `raw` mix (a state flag) turns the pad chain
//   and the kit bus off: their rows would have nothing to move, and the voice's rows play the same path in it.
// - gravlok's mics: every voice mixes every mic by the same path; the mic rows play the room mic with the close
//   one on, and alone where its pan is heard.
// - sampled: `level_db` and `tone` shape the player's summed output, after every articulation and profile; the
//   string controls (`string_lock` to `fret_noise`) belong to the fretted profile alone.
// - pruv: the play modes and mono part only at a note's end or at a second key, so the rows of one held note
//   play the gate; the chain's rows (drive to width) come after the voices, whatever mode played them. `split`
//   has a meaning in the split map alone.
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "contract.h"
#include "material.h"
#include "support/measure.h"

namespace controls::instrument_rows {
namespace {

using nlohmann::json;
using by::Window;
namespace mat = material;

// ---- The drum-kit sampler ------------------------------------------------------------------------------------

// A row for one pad's value: the pad plays once at `velocity` for `seconds`, its value `key` at `from`, then `to`;
// `also` are the pad's other values both settings use.
Row pad(const std::string& key, int note, double from, double to, Measure measure, Order order, double margin,
        json also = json::object(), double seconds = 0.4, double velocity = 0.8) {
    json a = also, b = also;
    a[key] = from;
    b[key] = to;
    const std::string n = std::to_string(note);
    Row r = compare("gravlok_pad_" + key, "gravlok", Setting{{}, {}, mat::kit_state({{n, a}}, nullptr)},
                    Setting{{}, {}, mat::kit_state({{n, b}}, nullptr)}, mat::silence_with(mat::Part::kit, seconds),
                    std::move(measure), order, margin);
    r.state = mat::kit_state(nullptr, nullptr);
    r.playing(notes::note(note, velocity, 0.0, seconds));
    return r;
}

// A row for one mic's value: the noise pad plays; `also` are that mic's other values, `mics` the other mics'.
Row mic(const std::string& key, double from, double to, Measure measure, Order order, double margin,
        json also = json::object(), json mics = json::object()) {
    json a = mics, b = mics;
    a["room"] = also;
    b["room"] = also;
    a["room"][key] = from;
    b["room"][key] = to;
    Row r = compare("gravlok_mic_" + key, "gravlok", Setting{{}, {}, mat::kit_state(nullptr, a)},
                    Setting{{}, {}, mat::kit_state(nullptr, b)}, mat::silence_with(mat::Part::kit, 0.3),
                    std::move(measure),
                    order, margin);
    r.state = mat::kit_state(nullptr, nullptr);
    r.playing(notes::note(mat::kNoisePad, 0.8, 0.0, 0.3));
    return r;
}

// A row for a kit-wide value (a host parameter), the kit playing `note`.
Row kit(const std::string& key, double from, double to, int note, Measure measure, Order order, double margin,
        double seconds = 0.3) {
    Row r = turn("gravlok", key, from, to, mat::silence_with(mat::Part::kit, seconds), std::move(measure), order,
                 margin);
    r.state = mat::kit_state(nullptr, nullptr);
    r.playing(notes::note(note, 0.8, 0.0, seconds));
    return r;
}

// A pad mode: a pad value that gives the pad's other values another path (a saturation curve, the sample read
// backwards). The sampler keeps pad values in its state, not in host parameters, so a row plays in each choice
// with the choice's value among the pad values of both its settings, named <row>_<choice>.
struct PadMode {
    std::string field;
    std::vector<std::pair<std::string, double>> choices;
};

const PadMode kSaturation{"sat_type", {{"soft", 0.0}, {"tape", 1.0}, {"tube", 2.0}, {"hard", 3.0}}};
const PadMode kReading{"reverse", {{"forward", 0.0}, {"backward", 1.0}}};

void in_each(std::vector<Row>& rows, const PadMode& mode, const std::function<Row(const json& also)>& make) {
    for (const auto& [name, value] : mode.choices) {
        Row r = make(json{{mode.field, value}});
        r.name += "_" + name;
        rows.push_back(std::move(r));
    }
}

std::vector<Row> gravlok_rows() {
    const int tone = mat::kTonePad, noise = mat::kNoisePad, hit = mat::kHitPad;
    std::vector<Row> rows = {
        // The pad's own values, in the order the voice applies them.
        pad("level_db", noise, -12.0, 0.0, by::level(), up, 9.0),
        pad("pan", noise, -1.0, 1.0, by::balance(), up, 30.0),
        // Skipping into a falling hit starts it quieter.
        pad("start_ms", hit, 0.0, 150.0, by::peak_level(Window{0.0, 0.1}), down, 10.0),
        pad("attack_ms", noise, 0.0, 150.0, by::level(Window{0.0, 0.05}), down, 6.0),
        pad("hold_ms", tone, 0.0, 250.0, by::level(Window{0.15, 0.25}), up, 10.0, {{"decay_ms", 100.0}}),
        pad("decay_ms", tone, 10000.0, 100.0, by::level(Window{0.15, 0.3}), down, 20.0),
        // Gated, the note ends at 0.1 s.
        pad("release_ms", tone, 20.0, 1000.0, by::level(Window{0.2, 0.3}), up, 20.0, {{"gated", 1.0}}, 0.4)
            .playing({notes::off(tone, 0.1)}),
        pad("gated", tone, 0.0, 1.0, by::level(Window{0.25, 0.4}), down, 20.0, {{"release_ms", 20.0}})
            .playing({notes::off(tone, 0.1)}),
        pad("lowpass_hz", noise, 1000.0, 16000.0, by::centroid(), up, 2000.0),
        pad("highpass_hz", noise, 20.0, 3000.0, by::centroid(), up, 1000.0),
        // The resonance rings each filter at its frequency.
        pad("resonance", noise, 0.0, 0.95, by::band(900.0, 1100.0), up, 6.0, {{"lowpass_hz", 1000.0}})
            .named("gravlok_pad_resonance_lowpass"),
        pad("resonance", noise, 0.0, 0.95, by::band(900.0, 1100.0), up, 6.0, {{"highpass_hz", 1000.0}})
            .named("gravlok_pad_resonance_highpass"),
        // A soft hit: the more the level follows velocity, the quieter it is.
        pad("vel_sens", noise, 0.0, 1.0, by::level(), down, 6.0, json::object(), 0.3, 0.3),
        // Backwards, a falling hit starts at its quiet end.
        pad("reverse", hit, 0.0, 1.0, by::level(Window{0.0, 0.05}), down, 15.0),
        pad("mute", noise, 0.0, 1.0, by::level(), down, 40.0),
        pad("room", hit, 0.0, 1.0, by::level(Window{0.45, 0.6}), up, 10.0, json::object(), 0.6)
            .with({{"room", 1.0}}),
        pad("eq_low_db", noise, -12.0, 12.0, by::band(40.0, 90.0), up, 12.0),
        pad("eq_low_hz", noise, 40.0, 400.0, by::band(150.0, 300.0), up, 4.0, {{"eq_low_db", 12.0}}),
        pad("eq_mid1_db", noise, -12.0, 12.0, by::band(350.0, 450.0), up, 12.0),
        pad("eq_mid1_hz", noise, 200.0, 2000.0, by::band(1800.0, 2200.0), up, 8.0, {{"eq_mid1_db", 15.0}}),
        // A narrower boost lifts less of what lies an octave away.
        pad("eq_mid1_q", noise, 0.5, 6.0, by::band(180.0, 220.0), down, 4.0, {{"eq_mid1_db", 12.0}}),
        pad("eq_mid2_db", noise, -12.0, 12.0, by::band(2700.0, 3300.0), up, 12.0),
        pad("eq_mid2_hz", noise, 1000.0, 10000.0, by::band(9000.0, 11000.0), up, 8.0, {{"eq_mid2_db", 15.0}}),
        pad("eq_mid2_q", noise, 0.5, 6.0, by::band(1400.0, 1600.0), down, 4.0, {{"eq_mid2_db", 12.0}}),
        pad("eq_high_db", noise, -12.0, 12.0, by::band(10000.0, 16000.0), up, 12.0),
        pad("eq_high_hz", noise, 2000.0, 16000.0, by::band(3000.0, 6000.0), down, 4.0, {{"eq_high_db", 12.0}}),
        pad("comp_threshold_db", noise, 0.0, -40.0, by::level(Window{0.1, 0.3}), down, 10.0, {{"comp_ratio", 10.0}}),
        pad("comp_ratio", noise, 1.0, 20.0, by::level(Window{0.1, 0.3}), down, 10.0, {{"comp_threshold_db", -36.0}}),
        // A slow attack lets the hit's front through before the gain comes down.
        pad("comp_attack_ms", hit, 0.1, 50.0, by::level(Window{0.0, 0.01}), up, 3.0,
            {{"comp_ratio", 20.0}, {"comp_threshold_db", -40.0}}),
        // A slow release keeps the gain down on the hit's tail.
        pad("comp_release_ms", hit, 10.0, 1000.0, by::level(Window{0.1, 0.2}), down, 3.0,
            {{"comp_ratio", 20.0}, {"comp_threshold_db", -40.0}, {"comp_attack_ms", 0.1}}),
        pad("comp_makeup_db", noise, 0.0, 12.0, by::level(Window{0.1, 0.3}), up, 9.0,
            {{"comp_ratio", 4.0}, {"comp_threshold_db", -30.0}}),
        pad("trans_attack_db", hit, -12.0, 12.0, by::level(Window{0.0, 0.01}), up, 6.0),
        pad("trans_sustain_db", hit, -12.0, 12.0, by::level(Window{0.15, 0.3}), up, 6.0),
        // The mic mixer: the room mic against the close one.
        mic("level_db", -40.0, 0.0, by::level(), up, 4.0),
        mic("pan", -1.0, 1.0, by::balance(), up, 30.0, json::object(), {{"close", {{"mute", 1.0}}}}),
        mic("mute", 0.0, 1.0, by::level(), down, 4.0),
        // The kit-wide values: the kit bus.
        kit("level_db", -20.0, 0.0, noise, by::level(), up, 15.0),
        kit("room", 0.0, 1.0, hit, by::level(Window{0.45, 0.6}), up, 10.0, 0.6),
        kit("room_decay_s", 0.2, 4.0, hit, by::level(Window{0.6, 0.8}), up, 10.0, 0.8),
        kit("bus_low_db", -12.0, 12.0, noise, by::band(40.0, 90.0), up, 12.0),
        kit("bus_mid_db", -12.0, 12.0, noise, by::band(400.0, 500.0), up, 12.0),
        kit("bus_presence_db", -12.0, 12.0, noise, by::band(3200.0, 3800.0), up, 12.0),
        kit("bus_air_db", -12.0, 12.0, noise, by::band(11000.0, 16000.0), up, 12.0),
        kit("bus_drive", 0.0, 1.0, tone, by::harmonics(mat::kToneHz, Window{0.05, 0.3}), up, 10.0),
    };
    // The pitch on either reading of the sample; the drive through each of its curves.
    in_each(rows, kReading, [&](const json& also) {
        return pad("tune_st", tone, -5.0, 5.0, by::pitch(Window{0.1, 0.2}), up, 9.0, also);
    });
    in_each(rows, kReading, [&](const json& also) {
        return pad("cents", tone, -50.0, 50.0, by::pitch(Window{0.1, 0.2}), up, 0.8, also);
    });
    in_each(rows, kSaturation, [&](const json& also) {
        return pad("drive", tone, 0.0, 1.0, by::harmonics(mat::kToneHz, Window{0.05, 0.3}), up, 10.0, also);
    });
    // Backwards, the skip cuts the hit's quiet end, which now plays first: the start is louder.
    rows.push_back(pad("start_ms", hit, 0.0, 150.0, by::peak_level(Window{0.0, 0.1}), up, 10.0, {{"reverse", 1.0}})
                       .named("gravlok_pad_start_ms_backward"));
    // Panned to a side, a pad or a mic leaves the other side: it falls there, and the near side does not.
    struct Toward {
        const char* side;
        double pan;
        Sides far;
    };
    for (const Toward& t : {Toward{"left", -1.0, Sides::right}, Toward{"right", 1.0, Sides::left}}) {
        rows.push_back(pad("pan", noise, 0.0, t.pan, by::level(), down, 20.0)
                           .named(std::string("gravlok_pad_pan_to_") + t.side)
                           .reading(t.far));
        rows.push_back(mic("pan", 0.0, t.pan, by::level(), down, 20.0, json::object(), {{"close", {{"mute", 1.0}}}})
                           .named(std::string("gravlok_mic_pan_to_") + t.side)
                           .reading(t.far));
    }
    // The two-channel pad, the sine on its left and noise on its right: the voice's filter, the pad's EQ and the
    // kit bus's EQ brighten the noise, and the sine stays where it is (the sides stay apart).
    rows.push_back(pad("lowpass_hz", mat::kStereoPad, 1000.0, 16000.0, by::centroid(), up, 2000.0)
                       .named("gravlok_pad_lowpass_hz_apart")
                       .reading(Sides::right));
    rows.push_back(pad("eq_high_db", mat::kStereoPad, -12.0, 12.0, by::centroid(), up, 2000.0)
                       .named("gravlok_pad_eq_high_db_apart")
                       .reading(Sides::right));
    rows.push_back(kit("bus_air_db", -12.0, 12.0, mat::kStereoPad, by::centroid(), up, 2000.0)
                       .named("gravlok_bus_air_db_apart")
                       .reading(Sides::right));
    // The room values need the room on.
    for (Row& r : rows) {
        if (r.name == "gravlok_room_decay_s" || r.name == "gravlok_room_size") r.with({{"room", 1.0}});
    }
    // The bus compressors narrow the step from a loud stretch of the noise pad (gated) to a soft one.
    for (const char* key : {"glue", "parallel"}) {
        Row r = kit(key, 0.0, 1.0, noise, level_change(Window{0.05, 0.15}, Window{0.2, 0.3}), up, 1.0);
        r.state = mat::kit_state({{std::to_string(noise), {{"gated", 1.0}, {"release_ms", 5.0}}}}, nullptr);
        r.script = notes::note(noise, 1.0, 0.0, 0.15);
        r.playing(notes::note(noise, 0.2, 0.15, 0.3));
        rows.push_back(std::move(r));
    }
    // Choke: the tone rings on under a noise hit unless both pads share a choke group.
    {
        const auto choke = [](double group) {
            return Setting{{}, {}, mat::kit_state({{std::to_string(mat::kTonePad), {{"choke", group}}},
                                                   {std::to_string(mat::kNoisePad), {{"choke", group}}}},
                                                  nullptr)};
        };
        Row r = compare("gravlok_pad_choke", "gravlok", choke(0.0), choke(1.0), mat::silence_with(mat::Part::kit, 0.4),
                        by::band(200.0, 240.0, Window{0.2, 0.4}), down, 20.0);
        r.state = mat::kit_state(nullptr, nullptr);
        r.playing({notes::on(tone, 0.8, 0.0), notes::on(noise, 0.8, 0.1)});
        rows.push_back(std::move(r));
    }
    // Just under the layers' split, a crossfade brings in some of the noise layer.
    {
        Row r = kit("layer_xfade", 0.0, 32.0, mat::kLayeredPad, by::centroid(), up, 500.0);
        r.script = notes::note(mat::kLayeredPad, 60.0 / 127.0, 0.0, 0.3);
        rows.push_back(std::move(r));
    }
    // The second hit: the next round robin (the noise), or always the first (the sine).
    {
        const auto hit_setting = [](double which) {
            return Setting{{}, {}, mat::kit_state({{std::to_string(mat::kRobinPad), {{"hit", which}}}}, nullptr)};
        };
        Row r = compare("gravlok_pad_hit", "gravlok", hit_setting(0.0), hit_setting(1.0),
                        mat::silence_with(mat::Part::kit, 0.4), by::centroid(Window{0.25, 0.4}), down, 1000.0);
        r.state = mat::kit_state(nullptr, nullptr);
        r.playing({notes::on(mat::kRobinPad, 0.8, 0.0), notes::off(mat::kRobinPad, 0.2),
                   notes::on(mat::kRobinPad, 0.8, 0.2)});
        rows.push_back(std::move(r));
    }
    // Solo on another pad silences this one.
    {
        const auto solo = [](double on) {
            return Setting{{}, {}, mat::kit_state({{std::to_string(mat::kNoisePad), {{"solo", on}}}}, nullptr)};
        };
        Row r = compare("gravlok_pad_solo", "gravlok", solo(0.0), solo(1.0), mat::silence_with(mat::Part::kit, 0.3),
                        by::level(), down, 40.0);
        r.state = mat::kit_state(nullptr, nullptr);
        r.playing(notes::note(tone, 0.8, 0.0, 0.3));
        rows.push_back(std::move(r));
    }
    // Polyphony: two quick hits on each of the four pads are eight voices; four of them are stolen.
    {
        Row r = kit("polyphony", 4.0, 64.0, tone, by::level(Window{0.1, 0.3}), up, 1.5);
        r.script.clear();
        int i = 0;
        for (int note : {mat::kTonePad, mat::kNoisePad, mat::kHighPad, mat::kHitPad, mat::kTonePad, mat::kNoisePad,
                         mat::kHighPad, mat::kHitPad})
            r.playing({notes::on(note, 0.8, 0.005 * i++)});
        rows.push_back(std::move(r));
    }
    return rows;
}

const Family kGravlok("gravlok", gravlok_rows);

// ---- The vocal slice instrument ------------------------------------------------------------------------------

// Keys from 60 play the selected cut as a melody; pads from 36 play cut 36 + n. The one-knob compressor is off
// unless a row turns it.
constexpr int kMelody = 60;

Row slices(const std::string& key, double from, double to, Measure measure, Order order, double margin,
           Params also = {}, double seconds = 0.4, std::vector<host::ScriptEvent> played = {}) {
    Row r = turn("pruv", key, from, to, mat::silence_with(mat::Part::pruv, seconds), std::move(measure), order, margin);
    r.state = mat::pruv_state();
    r.with({{"comp", 0.0}});
    r.with(std::move(also));
    r.playing(played.empty() ? notes::note(kMelody, 0.8, 0.0, seconds) : std::move(played));
    return r;
}

// The slice instrument's modes. The play modes part at the key's release and the cut's end: a gate releases, a
// one-shot plays on, a loop starts the cut again while held. Mono hands a new key to the sounding voice (legato)
// where poly starts another; both take a note-off by their own paths. The filter types are three filters on one
// cutoff; the key maps route a key to its cut and pitch by their own rules: a melody key or a pad.
const Axis kPlay{"play", {{"gate", 0.0}, {"oneshot", 1.0}, {"loop", 2.0}}};
const Axis kVoices{"mono", {{"poly", 0.0}, {"mono", 1.0}}};
const Axis kFilter{"filter", {{"lowpass", 1.0}, {"highpass", 2.0}, {"bandpass", 3.0}}};
const Axis kKeymap{"keymap", {{"split", 0.0}, {"slices", 1.0}, {"keys", 2.0}}};
const std::string kNoCut = "in the slices map key 60 is a cut of its own, which the test recording has not";
const Axis kDirection{"reverse", {{"forward", 0.0}, {"backward", 1.0}}};

std::vector<Row> pruv_rows() {
    const Window pitch{0.1, 0.2};
    const Params noise{{"slice", 1.0}}, hit{{"slice", 2.0}};
    std::vector<Row> rows = {
        slices("level_db", -20.0, 0.0, by::level(), up, 15.0),
        slices("transpose", -5.0, 5.0, by::pitch(pitch), up, 9.0)
            .across(kKeymap)
            .across(kDirection)
            .except("slices", kNoCut),
        // Pad 36 plays the first cut (the sine, sung at 57) in the split and slices maps.
        slices("transpose", -5.0, 5.0, by::pitch(pitch), up, 9.0, {}, 0.4, notes::note(36, 0.8, 0.0, 0.4))
            .named("pruv_transpose_pad")
            .across(kKeymap)
            .except("keys", "in the keys map key 36 plays the selected cut as a melody, three octaves down"),
        // The cut was sung at 57: locked, key 60 plays 60; raw, `root` 60 plays it as sung.
        slices("pitch_lock", 0.0, 1.0, by::pitch(pitch), up, 2.0, {{"root", 60.0}})
            .across(kKeymap)
            .except("slices", kNoCut),
        slices("root", 48.0, 72.0, by::pitch(pitch), down, 20.0, {{"pitch_lock", 0.0}})
            .across(kKeymap)
            .except("slices", kNoCut),
        // Which cut the melody keys play: the sine or the noise.
        slices("slice", 0.0, 1.0, by::centroid(), up, 2000.0)
            .across(kKeymap)
            .except("slices", "the slices map plays a cut of each key's own, never the selected one"),
        // Above the split key 60 is a pad with no cut.
        slices("split", 48.0, 72.0, by::level(), down, 30.0),
        // Held 0.1 s: gated it stops, one-shot it plays the whole 0.5 s cut; held past the cut's end, a loop
        // starts it again. Backwards, a loop starts again from the cut's end.
        slices("play", 0.0, 1.0, by::level(Window{0.2, 0.35}), up, 20.0, {}, 0.4, notes::note(kMelody, 0.8, 0.0, 0.1))
            .across(kDirection),
        slices("play", 0.0, 2.0, by::level(Window{0.55, 0.75}), up, 20.0, {}, 0.8)
            .named("pruv_play_loop")
            .across(kDirection),
        slices("attack_ms", 1.0, 200.0, by::level(Window{0.0, 0.03}), down, 10.0),
        slices("release_ms", 5.0, 1000.0, by::level(Window{0.15, 0.3}), up, 20.0, {}, 0.4,
               notes::note(kMelody, 0.8, 0.0, 0.1))
            .across(kPlay)
            .across(kVoices)
            .except("oneshot", "a one-shot plays its cut out past the key's release"),
        // From 60 to 67, the second key struck as the first is let go: gliding, the pitch is still on its way
        // just after. Mono moves the sounding voice (legato); poly starts a voice from the last one's pitch.
        slices("glide_ms", 0.0, 800.0, by::pitch(Window{0.12, 0.2}), down, 2.0, {}, 0.3,
               {notes::on(kMelody, 0.8, 0.0), notes::on(kMelody + 7, 0.8, 0.1), notes::off(kMelody, 0.1)})
            .across(kVoices),
        // Two keys held: one voice instead of two.
        slices("mono", 0.0, 1.0, by::level(Window{0.15, 0.3}), down, 1.5, {}, 0.3,
               {notes::on(kMelody, 0.8, 0.0), notes::on(kMelody + 4, 0.8, 0.1)}),
        // Retriggered, the falling hit is loud again long after it would have died away.
        slices("stutter", 0.0, 3.0, by::level(Window{0.25, 0.45}), up, 10.0, hit, 0.45),
        // Backwards, a retrigger goes back to the hit's quiet end, long after the loud front has come.
        slices("stutter", 0.0, 3.0, by::level(Window{0.25, 0.45}), down, 10.0, {hit[0], {"reverse", 1.0}}, 0.45)
            .named("pruv_stutter_backward"),
        slices("reverse", 0.0, 1.0, by::level(Window{0.0, 0.05}), down, 15.0, hit),
        slices("velocity", 0.0, 1.0, by::level(), down, 6.0, {}, 0.4, notes::note(kMelody, 0.3, 0.0, 0.4)),
        slices("filter", 0.0, 1.0, by::centroid(), down, 3000.0, {noise[0], {"cutoff", 500.0}}),
        // Every filter type follows its cutoff up the spectrum and sweeps with the wobble (about 4 kHz, the
        // noise's level swings through each type).
        slices("cutoff", 300.0, 8000.0, by::centroid(), up, 2000.0, noise).across(kFilter),
        slices("resonance", 0.0, 1.0, by::band(900.0, 1100.0), up, 6.0, {noise[0], {"cutoff", 1000.0}})
            .across(kFilter)
            .except("bandpass", "the band-pass keeps its peak at unity gain: the resonance narrows it (its own row)"),
        // The band-pass narrows: what lies an octave above its centre falls away.
        slices("resonance", 0.0, 1.0, by::band(1800.0, 2200.0), down, 10.0,
               {noise[0], {"cutoff", 1000.0}, {"filter", 3.0}})
            .named("pruv_resonance_bandpass_narrows"),
        slices("wobble", 0.0, 1.0, by::swing(), up, 1.0, {noise[0], {"cutoff", 4000.0}}).across(kFilter),
        // The sine under a swept filter: its level swings as often as the sweep.
        slices("wobble_rate", 0.0, 4.0, by::swing_rate(Window{0.0, 0.5}), up, 3.0, {{"cutoff", 300.0}, {"wobble", 1.0}},
               0.5)
            .across(kFilter)
            .except("bandpass", "a swept band-pass passes the sine at both crossings of its frequency and cuts it at "
                                "both ends of the sweep: its level has no one rate to count"),
        slices("drive", 0.0, 1.0, by::harmonics(mat::kToneHz * std::exp2(3.0 / 12.0), Window{0.05, 0.3}), up, 10.0),
        slices("crush", 0.0, 1.0, by::harmonics(mat::kToneHz * std::exp2(3.0 / 12.0), Window{0.05, 0.3}), up, 10.0),
        // Both compressors lift the hit's tail against its front.
        slices("squash", 0.0, 1.0, level_change(Window{0.0, 0.03}, Window{0.15, 0.3}), up, 3.0, hit)
            .not_moved("its upward gain rises through a silence: after the count-in the hit's front comes up with its "
                       "tail, moved or set before, and the tail stands out only from a fresh start"),
        slices("comp", 0.0, 1.0, level_change(Window{0.0, 0.03}, Window{0.15, 0.3}), up, 3.0, hit),
        // The hit held 0.1 s: its echoes and reverb ring on after the cut has stopped.
        // A ping-pong delay: a repeat plays on one side at a time.
        slices("delay", 0.0, 1.0, by::level(Window{0.3, 0.5}), up, 10.0, hit, 0.5, notes::note(kMelody, 0.8, 0.0, 0.1))
            .reading(Sides::pair),
        slices("delay_sync", 0.125, 1.0, by::level(Window{0.15, 0.3}), down, 6.0,
               {hit[0], {"delay", 1.0}, {"delay_feedback", 0.0}}, 0.4, notes::note(kMelody, 0.8, 0.0, 0.1))
            .reading(Sides::pair),
        slices("delay_feedback", 0.0, 0.9, by::level(Window{0.5, 0.8}), up, 6.0,
               {hit[0], {"delay", 1.0}, {"delay_sync", 0.25}}, 0.8, notes::note(kMelody, 0.8, 0.0, 0.1)),
        slices("reverb", 0.0, 1.0, by::level(Window{0.3, 0.5}), up, 10.0, hit, 0.5,
               notes::note(kMelody, 0.8, 0.0, 0.1)),
        slices("reverb_size", 0.0, 1.0, by::level(Window{0.6, 0.9}), up, 3.0, {hit[0], {"reverb", 1.0}}, 0.9,
               notes::note(kMelody, 0.8, 0.0, 0.1)),
    };
    // A two-channel cut, the sine on its left and noise on its right: the filter opens the noise and leaves the
    // sine where it is (the sides stay apart).
    rows.push_back(slices("cutoff", 300.0, 8000.0, by::centroid(), up, 2000.0, {{"filter", 1.0}})
                       .named("pruv_cutoff_apart")
                       .loading(mat::pruv_stereo_state())
                       .reading(Sides::right));
    // The ping-pong delay: the hit's first repeat (0.125 s on) plays on the left, the second (0.25 s) on the right.
    struct Repeat {
        const char* which;
        Window at;
        Order order;
    };
    for (const Repeat& r : {Repeat{"first", Window{0.13, 0.2}, down}, Repeat{"second", Window{0.255, 0.325}, up}}) {
        rows.push_back(slices("delay", 0.0, 1.0, by::balance(r.at), r.order, 10.0,
                              {hit[0], {"delay_sync", 0.25}, {"delay_feedback", 0.5}, {"width", 0.0}}, 0.4,
                              notes::note(kMelody, 0.8, 0.0, 0.02))
                           .named(std::string("pruv_delay_") + r.which + "_repeat"));
    }
    // The width spreads an odd key to the right and an even one to the left: that side grows (by up to the
    // pan law's 3 dB) and the other falls, and the pair leans that way.
    struct Spread {
        const char* side;
        int key;
        Sides sides;
    };
    for (const Spread& s : {Spread{"right", kMelody + 1, Sides::right}, Spread{"left", kMelody, Sides::left}}) {
        const std::vector<host::ScriptEvent> played = notes::note(s.key, 0.8, 0.0, 0.4);
        rows.push_back(slices("width", 0.0, 1.0, by::level(), up, 2.0, {}, 0.4, played)
                           .named(std::string("pruv_width_") + s.side)
                           .reading(s.sides));
        rows.push_back(slices("width", 0.0, 1.0, by::balance(), s.sides == Sides::right ? up : down, 3.0, {}, 0.4,
                              played)
                           .named(std::string("pruv_width_") + s.side + "_balance"));
    }
    return rows;
}

const Family kPruv("pruv", pruv_rows);

// ---- The sampled-instrument player ---------------------------------------------------------------------------

// The test instrument: a 220 Hz sine on its first output, noise on its second; `blend` 0 plays the first.
Row instrument(const std::string& key, double from, double to, Measure measure, Order order, double margin,
               Params also = {}, double seconds = 0.4, std::vector<host::ScriptEvent> played = {}) {
    Row r = turn("sampled", key, from, to, mat::silence_with(mat::Part::instruments, seconds), std::move(measure),
                 order, margin);
    r.state = mat::sampled_state();
    r.with(std::move(also));
    r.playing(played.empty() ? notes::note(57, 0.8, 0.0, seconds) : std::move(played));
    return r;
}

host::ScriptEvent on_channel(int key, int channel) {
    host::ScriptEvent e = notes::on(key, 0.8, 0.0);
    e.channel = channel;
    return e;
}

host::ScriptEvent off_channel(int key, int channel) {
    host::ScriptEvent e = notes::off(key, 0.4);
    e.channel = channel;
    return e;
}

std::vector<Row> sampled_rows() {
    const std::vector<host::ScriptEvent> hammer{notes::on(57, 0.8, 0.0), notes::on(59, 0.8, 0.15)};
    return {
        instrument("level_db", -20.0, 0.0, by::level(), up, 15.0),
        instrument("tone", -1.0, 1.0, by::centroid(), up, 1000.0, {{"blend", 1.0}}),
        // The fretted instrument. Left alone, 57 goes on the E string (fret 5, near the hand); locked to the
        // second string from the top, or sent on the second channel with a string per channel, it goes on A.
        instrument("string_lock", 0.0, 2.0, by::centroid(), up, 1000.0).loading(mat::fretted_state()),
        instrument("chan_strings", 0.0, 1.0, by::centroid(), up, 1000.0, {}, 0.4,
                   {on_channel(57, 1), off_channel(57, 1)})
            .loading(mat::fretted_state()),
        // 57 then 59 on the E string while 57 still sounds: legato, 59 comes without a new pluck.
        instrument("legato", 0.0, 1.0, by::band(3000.0, 12000.0, Window{0.15, 0.17}), down, 10.0, {}, 0.3, hammer)
            .loading(mat::fretted_state()),
        // Without a recorded transition, the ringing note slides up to 59.
        instrument("slide_ms", 0.0, 300.0, by::pitch(Window{0.16, 0.26}), down, 0.4, {{"legato", 1.0}}, 0.3, hammer)
            .loading(mat::fretted_state()),
        // 64 at fret 12 on E, nine frets from where the hand starts: the hand's move is heard past the pluck.
        instrument("fret_noise", 0.0, 1.0, by::band(3000.0, 12000.0, Window{0.05, 0.2}), up, 10.0, {}, 0.3,
                   notes::note(64, 0.8, 0.0, 0.3))
            .loading(mat::fretted_state()),
    };
}

// The ways the player plays a note: the generic profile's sustained, looped (a loop's crossfaded read) and
// one-shot articulations, and the fretted profile. They take a note's velocity, its outputs and its release (the
// fade and the recorded release sound) by their own paths: a row of those plays in each, named <row>_<way>, or
// says beside it why not. The articulations live in the player's state, not in a parameter.
struct Way {
    std::string name;
    std::string state;
};

std::vector<Row> way_rows() {
    const std::vector<Way> ways = {{"sustain", mat::sampled_state()},
                                   {"looped", mat::sampled_state("looped")},
                                   {"oneshot", mat::sampled_state("oneshot")},
                                   {"fretted", mat::fretted_state()}};
    struct Played {
        Row row;
        std::map<std::string, std::string> except;
    };
    const auto short_note = notes::note(57, 0.8, 0.0, 0.1);
    const std::string plays_out = "a one-shot plays out past the note's end, with no release";
    const Played rows[] = {
        {instrument("release_ms", 5.0, 2000.0, by::level(Window{0.2, 0.35}), up, 20.0, {{"release_noise", 0.0}}, 0.4,
                    short_note),
         {{"oneshot", plays_out}}},
        // A middling velocity: a hard curve plays it louder.
        {instrument("vel_curve", -1.0, 1.0, by::level(), up, 1.0, {}, 0.4, notes::note(57, 0.4, 0.0, 0.4)), {}},
        {instrument("release_noise", 0.0, 1.0, by::level(Window{0.15, 0.3}), up, 10.0, {{"release_ms", 5.0}}, 0.4,
                    short_note),
         {{"oneshot", plays_out}}},
        {instrument("blend", 0.0, 1.0, by::centroid(), up, 3000.0),
         {{"fretted", "the fretted test instrument has one output"}}},
    };
    std::vector<Row> out;
    for (const Played& p : rows) {
        for (const Way& way : ways) {
            if (p.except.count(way.name)) continue;
            out.push_back(Row(p.row).named(p.row.name + "_" + way.name).loading(way.state));
        }
    }
    return out;
}

const Family kSampled("sampled", [] {
    std::vector<Row> rows = sampled_rows(), more = way_rows();
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
});

}  // namespace
}  // namespace controls::instrument_rows
