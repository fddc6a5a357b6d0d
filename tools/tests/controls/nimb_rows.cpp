// Control contracts of the flagship wavetable synthesizer (`nimb`).
//
// Its 495 rows come in generated families, and the rows here follow them: each oscillator row for osc 1, 2 and 3;
// each filter row for filter 1 and 2; each envelope stage for envelopes 1 to 4 (the amp envelope directly, the
// others through a modulation slot onto an oscillator's level); each LFO's rate, fade and sync for LFOs 1 to 4
// (through a slot onto the level); a slot's depth for slots 1, 2, 16 and 32 (one code indexed by slot number);
// each macro through a slot; the rack: every unit's switch and its main controls, and one position. Modes: each
// oscillator's level and pitch rows play on each warp, the filters' rows on each low-pass design (their cutoff and
// keytrack rows on every other type too, and the switch and mix on each type that cuts or lifts a band of its own),
// the pedal's in each voice mode.
//
// Controls without a row, and why:
// - Choices without an order: `oscN_table`, `oscN_warp`, `oscN_warp_src`, `oscN_route` beyond filter against
//   direct, `noise_route`, `sub_route`, `filterN_type` beyond low-pass against high-pass, `lfoN_shape`,
//   `modN_src`, `modN_dst`, `fx_dist_type`, `fx_comp_mode`, `fx_shimmer_pitch`, `fx_shifter_mode`,
//   `fx_resonator_chord`, `fx_gate_pattern`, `fx_pump_shape`, `fx_pump_trigger`, `fx_wah_type`.
// - Where a note starts, not how it sounds: `oscN_phase`, `oscN_phase_rand`, `lfoN_phase`, `lfoN_retrig`,
//   `lfoN_poly`.
// - `chaos_rate`: the speed of a never-repeating wander, heard only through a slot; it has no cycle to count.
// - `lfoN_smooth`, `lfoN_steps`, `lfoN_s2` .. `lfoN_s16`: the drawn steps shape; `lfo1_s1` shows a point's
//   value moves the level.
// - Rack units' delays and rates whose effect is a colour without an order in a short render: the chorus's,
//   phaser's and flanger's rate, delay and feedback, the phaser's centre and stages, `fx_shifter_feedback`,
//   `fx_shimmer_mod`, `fx_resonator_tune`, `fx_reverb_predelay_ms`, `fx_shimmer_predelay_ms`,
//   `fx_delay_diffusion`, `fx_wah_speed_ms`, `fx_wah_res`, `fx_dimension_amount`, `fx_dimension_rate_hz` (a slow
//   movement of fixed stereo delays, its pitch swing far below what a short render resolves), the units' positions but
//   the distortion's.
// - `fx_delay_sync`: the synced echo time, the same time `fx_delay_time_ms` sets (its row).
// - `fx_shimmer_size`: the tail's length is set in seconds by `fx_shimmer_decay_s`; the size spaces its echoes.
// - `filterN_morph` on the peak type: its help text names a boost, but the peak filter reads no morph (a choice
//   of the filter's design); the row shows the comb's damping.
#include "contract.h"

namespace controls {
namespace {

using by::Window;

// Osc 1 plays a saw or a sine: frames 2 and 0 of "Basic Shapes" (sine, triangle, saw, square).
const Params kSaw = {{"osc1_table", 0.0}, {"osc1_pos", 2.0 / 3.0}};
const Params kSine = {{"osc1_table", 0.0}, {"osc1_pos", 0.0}};

// A3 (220 Hz) from 0 to 0.3 s, heard to 0.4 s.
Row nimb(const std::string& key, double from, double to, Measure measure, Order order, double margin,
         std::vector<host::ScriptEvent> notes = notes::note(57, 0.8, 0.0, 0.3), double seconds = 0.4) {
    return turn("nimb", key, from, to, in::silence(seconds), std::move(measure), order, margin)
        .with(kSaw)
        .playing(std::move(notes));
}

const Window kHeld{0.05, 0.3};
// A tenth of a second of the held note: enough for a pitch, cheap to read.
const Window kSteadyPitch{0.05, 0.15};

// The destination numbers of the modulation slots used here.
constexpr double kOsc1Level = 4, kFilter1Cutoff = 33;

std::vector<Row> global_rows() {
    const Params filter1 = {{"filter1_on", 1.0}, {"filter1_type", 1.0}, {"filter1_cutoff", 500.0}};
    std::vector<Row> rows = {
        nimb("level_db", -24, 0, by::level(kHeld), up, 18),
        nimb("voices", 1, 4, by::level(kHeld), up, 2,
             {notes::on(57, 0.8, 0.0), notes::on(61, 0.8, 0.0), notes::on(64, 0.8, 0.0)}),
        nimb("mode", 0, 1, by::level(kHeld), down, 2,
             {notes::on(57, 0.8, 0.0), notes::on(61, 0.8, 0.0), notes::on(64, 0.8, 0.0)})
            .named("nimb_mode_mono_plays_one_note"),
        // Legato: an overlapping key slides without a new attack, so the level stays decayed.
        nimb("mode", 1, 2, by::level(Window{0.16, 0.22}), down, 4, {notes::on(57, 0.8, 0.0), notes::on(60, 0.8, 0.15)})
            .named("nimb_mode_legato_keeps_the_envelope")
            .with({{"env1_sustain", 0.1}, {"env1_decay_ms", 60.0}}),
        nimb("glide_ms", 0, 300, by::pitch(Window{0.12, 0.17}), down, 1.5,
             {notes::on(48, 0.8, 0.0), notes::on(60, 0.8, 0.1)})
            .with({{"mode", 1.0}}),
        // In poly mode a note after silence does not glide when glide is legato.
        nimb("glide_legato", 0, 1, by::pitch(Window{0.11, 0.16}), up, 3,
             {notes::on(48, 0.8, 0.0), notes::off(48, 0.05), notes::on(60, 0.8, 0.1)})
            .with({{"glide_ms", 300.0}, {"env1_release_ms", 5.0}}),
        nimb("bend_range", 0, 12, by::pitch(kSteadyPitch), up, 6, {notes::bend(1.0, 0.0), notes::on(57, 0.8, 0.0)}),
        nimb("pitch", -12, 12, by::pitch(kSteadyPitch), up, 12),
        nimb("fine", -100, 100, by::pitch(kSteadyPitch), up, 1.5),
        nimb("velocity_amp", 0, 1, by::level(kHeld), down, 6, notes::note(57, 0.25, 0.0, 0.3)),
        // Filter 1 low-passes, filter 2 high-passes: in series they leave little, side by side both bands.
        nimb("routing", 0, 1, by::level(kHeld), up, 10)
            .with(filter1)
            .with({{"filter2_on", 1.0}, {"filter2_type", 3.0}, {"filter2_cutoff", 4000.0}, {"osc1_route", 0.0}}),
        nimb("filter_balance", 0, 1, by::centroid(kHeld), up, 1000)
            .with(filter1)
            .with({{"filter2_on", 1.0},
                   {"filter2_type", 3.0},
                   {"filter2_cutoff", 4000.0},
                   {"osc1_route", 2.0},
                   {"routing", 1.0}}),
        // Osc 1 hard left on a low note: below the corner, mono_below centres it.
        nimb("mono_below", 0, 300, by::side_mid(kHeld), down, 6, notes::note(45, 0.8, 0.0, 0.3))
            .with(kSine)
            .with({{"osc1_pan", -1.0}}),
        nimb("soft_clip", 0, 1, by::peak_level(kHeld), down, 1).with({{"level_db", 18.0}}),
        // A pitch bend on a note's own channel moves that note by the per-note range.
        nimb("mpe_bend_range", 0, 24, by::pitch(kSteadyPitch), up, 6,
             [] {
                 host::ScriptEvent on = notes::on(57, 0.8, 0.0);
                 on.channel = 1;
                 return std::vector<host::ScriptEvent>{notes::bend(0.5, 0.0, 1), on};
             }()),
    };
    // Each macro through slot 1 onto osc 1's level.
    for (int n = 1; n <= 4; ++n) {
        rows.push_back(
            nimb("macro" + std::to_string(n), 0, 1, by::level(kHeld), up, 10)
                .with({{"osc1_level", 0.1}, {"mod1_src", 14.0 + n}, {"mod1_dst", kOsc1Level}, {"mod1_amt", 0.8}}));
    }
    return rows;
}

// The sustain pedal in each voice mode: a key let go under the pedal keeps sounding, lifting the pedal ends it,
// and a key still held when the pedal lifts sounds on.
std::vector<Row> pedal_rows() {
    const Axis voice_mode{"mode", {{"poly", 0}, {"mono", 1}, {"legato", 2}}};
    const Window later{0.25, 0.35};
    const Stimulus s = in::silence(0.4);
    return {
        compare("nimb_pedal_holds_a_released_key", "nimb", {}, {{}, {notes::pedal(true, 0.0)}}, s, by::level(later),
                up, 20)
            .across(voice_mode)
            .playing(notes::note(57, 0.8, 0.0, 0.1)),
        compare("nimb_pedal_lifted_releases_the_key", "nimb", {{}, {notes::pedal(true, 0.0)}},
                {{}, {notes::pedal(true, 0.0), notes::pedal(false, 0.15)}}, s, by::level(later), down, 20)
            .across(voice_mode)
            .playing(notes::note(57, 0.8, 0.0, 0.1)),
        compare("nimb_pedal_lifted_keeps_a_held_key", "nimb", {{}, {notes::off(57, 0.1)}}, {{}, {notes::off(57, 0.4)}},
                s, by::level(later), up, 20)
            .across(voice_mode)
            .playing({notes::pedal(true, 0.0), notes::on(57, 0.8, 0.0), notes::pedal(false, 0.15)}),
    };
}

// Each oscillator alone (the others off), playing the saw; `key` is the oscillator's row without its prefix.
std::vector<Row> oscillator_rows() {
    std::vector<Row> rows;
    for (int n = 1; n <= 3; ++n) {
        const std::string o = "osc" + std::to_string(n) + "_";
        Params alone = {{"osc1_on", 0.0},   {"osc2_on", 0.0},       {"osc3_on", 0.0},  {o + "on", 1.0},
                        {o + "table", 0.0}, {o + "pos", 2.0 / 3.0}, {o + "level", 0.7}};
        // On a sine the detuned copies stand apart from the harmonics.
        const Params sine = {{o + "pos", 0.0}};
        auto osc = [&](const std::string& key, double from, double to, Measure measure, Order order, double margin) {
            return nimb(o + key, from, to, std::move(measure), order, margin).with(alone);
        };
        const Params unison = {{o + "unison", 4.0}, {o + "blend", 1.0}, {o + "detune", 0.3}};
        const Params spread = {{o + "detune", 1.0}};  // +-100 cents: beyond the sidebands' +-8 Hz at 220 Hz
        // Each oscillator's level and pitch rows on each warp (half way in).
        const Axis warp{o + "warp", {{"off", 0}, {"sync", 1}, {"bend_plus", 2}, {"bend_minus", 3}, {"pwm", 4},
                                     {"mirror", 5}, {"fm", 6}, {"ring", 7}, {"phase_dist", 8}, {"quantize", 9}}};
        const auto warped = [&](Row row) { return row.with({{o + "warp_amt", 0.5}}).across(warp); };
        // Ring and FM mix in their modulator (osc 2, on the note): the pitch heard is what the two share.
        const auto shared_pitch = [](Row row) {
            if (row.axes.empty()) return row;
            return row.except("fm", "the pitch heard is what the oscillator shares with its modulator")
                .except("ring", "the pitch heard is what the oscillator shares with its modulator");
        };
        rows.push_back(warped(osc("on", 0, 1, by::level(kHeld), up, 20)));
        // "Sine to Saw".
        rows.push_back(osc("pos", 0, 1, by::centroid(kHeld), up, 200).with({{o + "table", 4.0}}));
        rows.push_back(shared_pitch(warped(osc("octave", 0, 1, by::pitch(kSteadyPitch), up, 10))));
        rows.push_back(shared_pitch(warped(osc("semi", 0, 7, by::pitch(kSteadyPitch), up, 5))));
        rows.push_back(shared_pitch(warped(osc("fine", -100, 100, by::pitch(kSteadyPitch), up, 1.5))));
        rows.push_back(warped(osc("level", 0.1, 0.8, by::level(kHeld), up, 10)));
        rows.push_back(warped(osc("pan", -1, 1, by::balance(kHeld), up, 20)));
        // Detuned copies spread the fundamental into sidebands.
        rows.push_back(osc("unison", 1, 5, by::sidebands(220, 8, kHeld), up, 3).with(unison).with(sine).with(spread));
        rows.push_back(osc("detune", 0, 1, by::sidebands(220, 8, kHeld), up, 3).with(unison).with(sine));
        rows.push_back(osc("blend", 0, 1, by::sidebands(220, 8, kHeld), up, 3).with(unison).with(sine).with(spread));
        rows.push_back(osc("width", 0, 2, by::side_mid(kHeld), up, 10).with(unison));
        // Frequency modulation by the sub (a sine) on the near-sine table brightens it.
        rows.push_back(osc("warp_amt", 0, 1, by::centroid(kHeld), up, 200)
                           .with(sine)
                           .with({{o + "warp", 6.0}, {o + "warp_src", 3.0}}));
        // Direct skips a low-pass filter 1.
        rows.push_back(osc("route", 0, 3, by::centroid(kHeld), up, 200)
                           .with({{"filter1_on", 1.0}, {"filter1_type", 1.0}, {"filter1_cutoff", 300.0}}));
    }
    return rows;
}

std::vector<Row> source_rows() {
    const Params sub = {{"osc1_on", 0.0}, {"sub_on", 1.0}};
    const Params noise = {{"osc1_on", 0.0}, {"noise_on", 1.0}, {"noise_route", 3.0}};
    return {
        nimb("sub_on", 0, 1, by::level(kHeld), up, 20).with({{"osc1_on", 0.0}}),
        nimb("sub_shape", 0, 2, by::centroid(kHeld), up, 100).with(sub),
        nimb("sub_octave", -2, 0, by::pitch(kSteadyPitch), up, 20, notes::note(69, 0.8, 0.0, 0.3)).with(sub),
        nimb("sub_level", 0.1, 0.8, by::level(kHeld), up, 10).with(sub),
        nimb("sub_pan", -1, 1, by::balance(kHeld), up, 20).with(sub),
        nimb("noise_on", 0, 1, by::level(kHeld), up, 20).with({{"osc1_on", 0.0}, {"noise_route", 3.0}}),
        nimb("noise_type", 0, 2, by::centroid(kHeld), down, 1000).with(noise),
        nimb("noise_level", 0.1, 0.8, by::level(kHeld), up, 10).with(noise),
        nimb("noise_pan", -1, 1, by::balance(kHeld), up, 10).with(noise).with({{"noise_width", 0.0}}),
        nimb("noise_width", 0, 1, by::side_mid(kHeld), up, 10).with(noise),
        nimb("noise_color", -1, 1, by::centroid(kHeld), up, 1000).with(noise),
    };
}

std::vector<Row> filter_rows() {
    std::vector<Row> rows;
    for (int n = 1; n <= 2; ++n) {
        const std::string f = "filter" + std::to_string(n) + "_";
        const Params on = {{f + "on", 1.0}, {f + "cutoff", 1000.0}, {"osc1_route", double(n - 1)}};
        // The low-pass designs: each row below holds on each (but the rows that pick their own type).
        // The 12 dB slope moves the band the rows read half as far: its margins are half.
        const Axis low_pass{f + "type", {{"lp12", 0, {}, 0.5}, {"lp24", 1}, {"ladder", 7}}};
        auto filter = [&](const std::string& key, double from, double to, Measure measure, Order order, double margin,
                          std::vector<host::ScriptEvent> notes = notes::note(57, 0.8, 0.0, 0.3)) {
            return nimb(f + key, from, to, std::move(measure), order, margin, std::move(notes))
                .with(on)
                .across(low_pass);
        };
        // A row that picks its own type.
        auto typed = [&](Row row) {
            row.axes.clear();
            return row;
        };
        rows.push_back(filter("on", 0, 1, by::band(2000, 8000, kHeld), down, 20));
        rows.push_back(typed(filter("type", 1, 3, by::centroid(kHeld), up, 500))
                           .named("nimb_" + f + "type_low_to_high_pass"));
        rows.push_back(filter("cutoff", 300, 5000, by::band(2000, 8000, kHeld), up, 20));
        rows.push_back(filter("res", 0, 0.9, by::band(850, 1150, kHeld), up, 3));
        rows.push_back(
            filter("drive", 0, 1, by::harmonics(220, kHeld), up, 6).with(kSine).with({{f + "cutoff", 20000.0}}));
        rows.push_back(filter("keytrack", -1, 1, by::band(2000, 8000, kHeld), up, 10, notes::note(84, 0.8, 0.0, 0.3)));
        // The comb type's morph is its damping.
        rows.push_back(typed(filter("morph", 0, 1, by::band(2000, 8000, kHeld), down, 3))
                           .with({{f + "type", 8.0}, {f + "res", 0.8}, {f + "cutoff", 440.0}}));
        rows.push_back(filter("mix", 0, 1, by::band(2000, 8000, kHeld), down, 10));

        // The other types: the cutoff and the keytrack move the sound up, whatever the type.
        const Axis others{f + "type", {{"hp12", 2}, {"hp24", 3}, {"bp", 4}, {"notch", 5}, {"peak", 6}, {"comb", 8},
                                       {"formant", 9}}};
        const auto unordered = [](Row row) {
            return row.except("notch", "a notch taking the highs away leaves a brighter sound than one taking the "
                                       "fundamental: the notch's own row reads where it cuts")
                .except("comb", "the comb's cutoff is its pitch: its peaks fall on the note's harmonics or between "
                                "them, with no order of brightness (its damping has a row)");
        };
        rows.push_back(unordered(typed(filter("cutoff", 300, 5000, by::centroid(kHeld), up, 300))
                                     .across(others)
                                     .named("nimb_" + f + "cutoff_other_types")));
        rows.push_back(
            unordered(typed(filter("keytrack", -1, 1, by::centroid(kHeld), up, 300, notes::note(84, 0.8, 0.0, 0.3)))
                          .across(others)
                          .named("nimb_" + f + "keytrack_other_types")));
        // The notch moved from the saw's fourth harmonic (880 Hz) to its fifth gives the fourth back.
        rows.push_back(typed(filter("cutoff", 880, 1100, by::band(850, 910, kHeld), up, 6))
                           .with({{f + "type", 5.0}})
                           .named("nimb_" + f + "cutoff_notch"));
        // The switch and the mix on each type that cuts or lifts a band of its own (the saw's harmonics at 220 Hz
        // steps): high- and band-passes at 1 kHz take the fundamental away, a notch on the fourth harmonic takes it,
        // a resonant peak lifts it.
        struct Band {
            const char* type;
            double value, cutoff, lo, hi;
            Order order;
            Params also;
        };
        const Band bands[] = {{"hp12", 2, 1000, 180, 260, down, {}},
                              {"hp24", 3, 1000, 180, 260, down, {}},
                              {"bp", 4, 1000, 180, 260, down, {}},
                              {"notch", 5, 880, 850, 910, down, {}},
                              {"peak", 6, 880, 850, 910, up, {{f + "res", 0.8}}}};
        for (const Band& b : bands) {
            for (const char* key : {"on", "mix"}) {
                rows.push_back(typed(filter(key, 0, 1, by::band(b.lo, b.hi, kHeld), b.order, 6))
                                   .with({{f + "type", b.value}, {f + "cutoff", b.cutoff}})
                                   .with(b.also)
                                   .named("nimb_" + f + key + "_" + b.type));
            }
        }
        // The formant's vowel from a (a high first formant) to u (both formants low).
        rows.push_back(typed(filter("morph", 0, 1, by::centroid(kHeld), down, 100))
                           .with({{f + "type", 9.0}})
                           .named("nimb_" + f + "morph_formant"));
    }
    return rows;
}

// Envelope 1 shapes the amp directly; envelopes 2 to 4 through slot 1 onto osc 1's level (from 0), under an amp
// envelope that holds the note and rings long after it.
std::vector<Row> envelope_rows() {
    std::vector<Row> rows;
    for (int n = 1; n <= 4; ++n) {
        const std::string e = "env" + std::to_string(n) + "_";
        Params base;
        if (n > 1) {
            base = {{"osc1_level", 0.0}, {"mod1_src", double(n)}, {"mod1_dst", kOsc1Level},
                    {"mod1_amt", 1.0},   {"env1_sustain", 1.0},   {"env1_release_ms", 2000.0}};
        }
        auto env = [&](const std::string& key, double from, double to, Window w, Order order, double margin) {
            return nimb(e + key, from, to, by::level(w), order, margin).with(base).with({{e + "sustain", 1.0}});
        };
        const Window onset{0.0, 0.04}, early{0.02, 0.08}, mid{0.12, 0.2}, late{0.15, 0.3}, after{0.32, 0.4};
        rows.push_back(env("attack_ms", 1, 200, onset, down, 6));
        rows.push_back(env("hold_ms", 0, 200, mid, up, 6).with({{e + "sustain", 0.0}, {e + "decay_ms", 50.0}}));
        rows.push_back(env("decay_ms", 20, 400, mid, up, 6).with({{e + "sustain", 0.0}}));
        rows.push_back(env("sustain", 0.1, 1, late, up, 6).with({{e + "decay_ms", 50.0}}));
        rows.push_back(env("release_ms", 10, 500, after, up, 10));
        // Positive curves rise fast then ease, and drop fast then ease.
        rows.push_back(env("attack_curve", -1, 1, early, up, 2).with({{e + "attack_ms", 200.0}}));
        rows.push_back(env("decay_curve", -1, 1, Window{0.05, 0.12}, down, 2)
                           .with({{e + "sustain", 0.0}, {e + "decay_ms", 200.0}}));
        rows.push_back(env("release_curve", -1, 1, after, down, 2).with({{e + "release_ms", 200.0}}));
    }
    return rows;
}

// LFO N through slot 1 onto osc 1's level: a tremolo, 0.5 s long so that a slow cycle shows.
std::vector<Row> lfo_rows() {
    std::vector<Row> rows;
    const Window w{0.05, 0.45};
    const std::vector<host::ScriptEvent> note = notes::note(57, 0.8, 0.0, 0.45);
    for (int n = 1; n <= 4; ++n) {
        const std::string l = "lfo" + std::to_string(n) + "_";
        const Params tremolo = {
            {"osc1_level", 0.5}, {"mod1_src", 4.0 + n}, {"mod1_dst", kOsc1Level}, {"mod1_amt", 0.5}};
        rows.push_back(nimb(l + "rate", 2, 12, by::swing_rate(w), up, 3, note, 0.5).with(tremolo));
        rows.push_back(nimb(l + "fade_ms", 0, 400, by::swing(Window{0.05, 0.2}), down, 1, note, 0.5)
                           .with(tremolo)
                           .with({{l + "rate", 10.0}}));
        // 1/4 at 120 bpm is 2 Hz, 1/16 8 Hz.
        rows.push_back(nimb(l + "sync", 7, 13, by::swing_rate(w), up, 3, note, 0.5).with(tremolo));
    }
    rows.push_back(nimb("lfo1_s1", 0, 1, by::swing(w), up, 1, note, 0.5)
                       .with({{"osc1_level", 0.5},
                              {"mod1_src", 5.0},
                              {"mod1_dst", kOsc1Level},
                              {"mod1_amt", 0.5},
                              {"lfo1_shape", 7.0},
                              {"lfo1_steps", 2.0},
                              {"lfo1_s2", -1.0},
                              {"lfo1_rate", 5.0}}));
    // A slot's depth, for slots 1, 2, 16 and 32: LFO 1 on osc 1's level.
    for (int n : {1, 2, 16, 32}) {
        const std::string s = "mod" + std::to_string(n) + "_";
        rows.push_back(nimb(s + "amt", 0, 0.5, by::swing(w), up, 1, note, 0.5)
                           .with({{"osc1_level", 0.5}, {s + "src", 5.0}, {s + "dst", kOsc1Level}}));
    }
    // The sign of a depth: macro 1 moving filter 1's cutoff down or up.
    rows.push_back(nimb("mod1_amt", -0.5, 0.5, by::band(2000, 8000, kHeld), up, 10)
                       .named("nimb_mod1_amt_sign")
                       .with({{"filter1_on", 1.0},
                              {"filter1_type", 1.0},
                              {"filter1_cutoff", 1000.0},
                              {"macro1", 1.0},
                              {"mod1_src", 15.0},
                              {"mod1_dst", kFilter1Cutoff}}));
    // A via source scales the depth: the mod wheel, at rest, takes it away.
    rows.push_back(nimb("mod1_via", 0, 12, by::swing(w), down, 1, note, 0.5)
                       .with({{"osc1_level", 0.5}, {"mod1_src", 5.0}, {"mod1_dst", kOsc1Level}, {"mod1_amt", 0.5}}));
    return rows;
}

// A rack unit: its rows after `fx_<unit>_`, switched on.
struct Unit {
    std::string name;
    Params base;
};

Row fx(const Unit& u, const std::string& key, double from, double to, Measure measure, Order order, double margin,
       std::vector<host::ScriptEvent> notes = notes::note(57, 0.8, 0.0, 0.3), double seconds = 0.4) {
    const std::string prefix = "fx_" + u.name + "_";
    return nimb(prefix + key, from, to, std::move(measure), order, margin, std::move(notes), seconds)
        .with({{prefix + "on", 1.0}})
        .with(u.base);
}

std::vector<Row> rack_rows() {
    const Window held = kHeld, tail{0.1, 0.2}, later_tail{0.25, 0.35};
    const std::vector<host::ScriptEvent> blip = notes::note(57, 0.8, 0.0, 0.05);
    const Params short_release = {{"env1_release_ms", 5.0}};
    const Unit dist{"dist", kSine}, filter{"filter", {{"fx_filter_cutoff", 500.0}}}, chorus{"chorus", {}},
        phaser{"phaser", {}}, flanger{"flanger", {}}, eq{"eq", {}}, comp{"comp", {}}, delay{"delay", short_release},
        reverb{"reverb", short_release}, shimmer{"shimmer", short_release}, dimension{"dimension", {}},
        shifter{"shifter", {}}, resonator{"resonator", short_release}, gate{"gate", {}}, tape{"tape", {}},
        wah{"wah", {}}, pump{"pump", {}};
    std::vector<Row> rows = {
        fx(dist, "on", 0, 1, by::harmonics(220, held), up, 6),
        fx(dist, "drive_db", 0, 36, by::harmonics(220, held), up, 6),
        // Following the input's level, the decaying note's end is no longer lifted by the shaper.
        fx(dist, "dynamics", 0, 1, by::level_change(Window{0.02, 0.06}, Window{0.25, 0.3}), down, 3)
            .with({{"fx_dist_drive_db", 36.0}, {"env1_sustain", 0.0}, {"env1_decay_ms", 300.0}}),
        fx(dist, "tone_hz", 1000, 20000, by::band(2000, 8000, held), up, 10).with({{"fx_dist_drive_db", 24.0}}),
        fx(dist, "mix", 0, 1, by::harmonics(220, held), up, 6),
        fx(dist, "pre_hz", 20, 1000, by::band(20, 400, held), down, 1.5, notes::note(45, 0.8, 0.0, 0.3))
            .with({{"fx_dist_drive_db", 24.0}}),
        // After a low-pass filter unit the distortion's harmonics stay; before it they are filtered away.
        fx(dist, "pos", 1, 3, by::band(2000, 8000, held), up, 10)
            .with({{"fx_dist_drive_db", 24.0}, {"fx_filter_on", 1.0}, {"fx_filter_cutoff", 500.0}}),
        fx(filter, "on", 0, 1, by::band(2000, 8000, held), down, 10),
        fx(filter, "cutoff", 300, 5000, by::band(2000, 8000, held), up, 20),
        fx(filter, "res", 0, 1, by::band(1700, 2300, held), up, 3).with({{"fx_filter_cutoff", 2000.0}}),
        fx(filter, "mix", 0, 1, by::band(2000, 8000, held), down, 10),
        fx(filter, "type", 0, 1, by::centroid(held), up, 500).named("nimb_fx_filter_type_low_to_high_pass"),
        fx(chorus, "on", 0, 1, by::side_mid(held), up, 10),
        fx(chorus, "mix", 0, 1, by::side_mid(held), up, 10),
        fx(chorus, "depth_ms", 0, 8, by::side_mid(held), up, 6),
        // The phaser's and flanger's right side sweeps a quarter cycle behind the left: a mono note widens.
        fx(phaser, "on", 0, 1, by::side_mid(held), up, 10),
        fx(phaser, "mix", 0, 1, by::side_mid(held), up, 10),
        fx(phaser, "depth", 0, 1, by::side_mid(held), up, 6),
        fx(flanger, "on", 0, 1, by::side_mid(held), up, 10),
        fx(flanger, "mix", 0, 1, by::side_mid(held), up, 10),
        fx(flanger, "depth_ms", 0, 8, by::side_mid(held), up, 6),
        fx(eq, "on", 0, 1, by::band(100, 300, held), up, 6).with({{"fx_eq_low_db", 12.0}, {"fx_eq_low_hz", 300.0}}),
        fx(eq, "low_db", -12, 12, by::band(100, 300, held), up, 10).with({{"fx_eq_low_hz", 300.0}}),
        fx(eq, "low_hz", 60, 600, by::band(300, 700, held), up, 3).with({{"fx_eq_low_db", 12.0}}),
        fx(eq, "mid_db", -12, 12, by::band(800, 1200, held), up, 10),
        fx(eq, "mid_hz", 500, 4000, by::band(3000, 5000, held), up, 3).with({{"fx_eq_mid_db", 12.0}}),
        fx(eq, "mid_q", 0.3, 8, by::band(400, 600, held), down, 3).with({{"fx_eq_mid_db", 12.0}}),
        fx(eq, "high_db", -12, 12, by::band(8000, 16000, held), up, 10),
        fx(eq, "high_hz", 2000, 12000, by::band(3000, 6000, held), down, 3).with({{"fx_eq_high_db", 12.0}}),
        fx(comp, "on", 0, 1, by::level(held), down, 3).with({{"fx_comp_threshold_db", -40.0}}),
        fx(comp, "threshold_db", 0, -40, by::level(held), down, 6),
        fx(comp, "ratio", 1, 20, by::level(held), down, 6).with({{"fx_comp_threshold_db", -40.0}}),
        fx(comp, "makeup_db", 0, 12, by::level(held), up, 6),
        // A slow attack lets the note's start through; a slow release keeps the gain down after the loud start.
        fx(comp, "attack_ms", 0.1, 100, by::level(Window{0.0, 0.02}), up, 3)
            .with({{"fx_comp_threshold_db", -40.0}, {"fx_comp_ratio", 20.0}}),
        fx(comp, "release_ms", 10, 2000, by::level(Window{0.15, 0.3}), down, 3)
            .with({{"fx_comp_threshold_db", -40.0}, {"fx_comp_ratio", 20.0}, {"env1_sustain", 0.1},
                   {"env1_decay_ms", 30.0}}),
        fx(comp, "mix", 0, 1, by::level(held), down, 3).with({{"fx_comp_threshold_db", -40.0}}),
        // Multiband: the decaying note's quiet end is lifted.
        fx(comp, "amount", 0, 1, by::level_change(Window{0.02, 0.06}, Window{0.25, 0.3}), up, 3)
            .with({{"fx_comp_mode", 1.0}, {"env1_sustain", 0.0}, {"env1_decay_ms", 300.0}}),
        fx(delay, "on", 0, 1, by::level(Window{0.36, 0.4}), up, 20, blip).with({{"fx_delay_time_ms", 350.0}}),
        fx(delay, "feedback", 0.1, 0.9, by::level_change(Window{0.1, 0.15}, Window{0.2, 0.25}), up, 10, blip)
            .with({{"fx_delay_time_ms", 100.0}}),
        fx(delay, "mix", 0.1, 0.9, by::level_change(Window{0.0, 0.05}, Window{0.1, 0.15}), up, 10, blip)
            .with({{"fx_delay_time_ms", 100.0}}),
        fx(delay, "time_ms", 100, 150, by::level(Window{0.155, 0.195}), up, 10, blip),
        fx(delay, "low_cut", 20, 1000, by::band(100, 400, Window{0.2, 0.4}), down, 6, blip)
            .with({{"fx_delay_time_ms", 100.0}}),
        fx(delay, "high_cut", 1000, 20000, by::band(2000, 8000, Window{0.2, 0.4}), up, 6, blip)
            .with({{"fx_delay_time_ms", 100.0}}),
        fx(delay, "duck", 0, 1, by::level(Window{0.15, 0.3}), down, 3)
            .with({{"fx_delay_time_ms", 100.0}, {"fx_delay_mix", 1.0}}),
        fx(delay, "ping_pong", 0, 1, by::side_mid(Window{0.1, 0.4}), up, 10, blip).with({{"fx_delay_time_ms", 100.0}}),
        fx(reverb, "on", 0, 1, by::level(tail), up, 20, blip),
        fx(reverb, "mix", 0.1, 0.9, by::level(tail), up, 10, blip),
        fx(reverb, "size", 0.1, 0.95, by::level_change(tail, later_tail), up, 6, blip),
        fx(reverb, "damping", 0, 1, by::band(2000, 8000, later_tail), down, 3, blip),
        fx(reverb, "width", 0, 1, by::side_mid(tail), up, 10, blip),
        fx(reverb, "low_cut", 20, 1000, by::band(50, 300, tail), down, 6, blip),
        fx(shimmer, "on", 0, 1, by::level(tail), up, 20, blip),
        fx(shimmer, "mix", 0.1, 0.9, by::level(tail), up, 10, blip),
        fx(shimmer, "decay_s", 0.3, 20, by::level_change(tail, later_tail), up, 6, blip),
        fx(shimmer, "damping", 0, 1, by::band(2000, 8000, tail), down, 3, blip),
        // An octave above a sine: only the shimmer puts anything there.
        fx(shimmer, "amount", 0, 1, by::band(430, 450, Window{0.1, 0.4}), up, 3, blip).with(kSine),
        fx(shimmer, "freeze", 0, 1, by::level_change(tail, later_tail), up, 6, blip)
            .with({{"fx_shimmer_decay_s", 0.5}}),
        fx(shimmer, "low_cut", 20, 1000, by::band(50, 300, tail), down, 6, blip),
        fx(dimension, "on", 0, 1, by::side_mid(held), up, 10),
        fx(dimension, "mix", 0, 1, by::side_mid(held), up, 6),
        // Shifted by 20 Hz beside the dry note, the level beats.
        fx(shifter, "on", 0, 1, by::swing(held), up, 1),
        fx(shifter, "hz", 0, 500, by::centroid(held), up, 100).with({{"fx_shifter_mix", 1.0}}),
        fx(shifter, "mix", 0, 0.5, by::swing(held), up, 1).with({{"fx_shifter_hz", 10.0}}),
        fx(shifter, "spread", 0, 1, by::side_mid(held), up, 6),
        fx(resonator, "on", 0, 1, by::level(tail), up, 20, blip),
        fx(resonator, "mix", 0.1, 0.9, by::level(tail), up, 6, blip),
        fx(resonator, "decay", 0, 1, by::level_change(tail, later_tail), up, 6, blip),
        fx(resonator, "damping", 0, 1, by::band(2000, 8000, tail), down, 6, blip),
        fx(gate, "on", 0, 1, by::swing(held), up, 3),
        fx(gate, "depth", 0, 1, by::swing(held), up, 3),
        fx(gate, "mix", 0, 1, by::swing(held), up, 3),
        fx(gate, "smooth", 0, 1, by::swing(held), down, 1),
        fx(gate, "rate", 10, 15, by::swing_rate(held), up, 3),
        fx(tape, "on", 0, 1, by::level(Window{0.2, 0.3}), down, 10).with({{"fx_tape_stop", 1.0}}),
        fx(tape, "stop", 0, 1, by::level(Window{0.2, 0.3}), down, 10),
        fx(wah, "on", 0, 1, by::band(2000, 8000, held), down, 6),
        fx(wah, "low_hz", 200, 2000, by::centroid(held), up, 200).with({{"fx_wah_range", 0.0}}),
        fx(wah, "range", 0, 5, by::centroid(held), up, 200),
        fx(wah, "sensitivity", 0, 1, by::centroid(held), up, 100),
        fx(wah, "direction", 0, 1, by::centroid(held), down, 100),
        fx(wah, "mix", 0, 1, by::band(2000, 8000, held), down, 6),
        fx(pump, "on", 0, 1, by::swing(held), up, 1.5),
        fx(pump, "depth", 0, 1, by::swing(held), up, 3),
        fx(pump, "mix", 0, 1, by::swing(held), up, 1.5),
        fx(pump, "smooth", 0, 1, by::swing(held), down, 0.5),
        fx(pump, "rate", 7, 13, by::swing_rate(held), up, 3),
    };
    return rows;
}

std::vector<Row> nimb_rows() {
    std::vector<Row> rows;
    for (auto part :
         {global_rows, pedal_rows, oscillator_rows, source_rows, filter_rows, envelope_rows, lfo_rows, rack_rows}) {
        std::vector<Row> some = part();
        rows.insert(rows.end(), some.begin(), some.end());
    }
    return rows;
}

const Family kNimb("nimb", nimb_rows);

}  // namespace
}  // namespace controls
