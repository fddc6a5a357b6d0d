// Control contracts of the basic synthesizer (`synth`) and the drum machine (`drums`).
//
// Every control of both has a row. The note velocity is no control of theirs: its curve is fixed. The synth's rows
// play on each wave (each its own oscillator); the drum machine's kits are settings of the same voices, and have
// their rows.
#include "contract.h"

namespace controls {
namespace {

using by::Window;

// The basic synthesizer plays A3 from 0 to 0.25 s and is heard to 0.4 s.
std::vector<host::ScriptEvent> a3() {
    return notes::note(57, 0.8, 0.0, 0.25);
}

Row synth(const std::string& key, double from, double to, Measure measure, Order order, double margin) {
    return turn("synth", key, from, to, in::silence(0.4), std::move(measure), order, margin).playing(a3());
}

const Axis kWave{"wave", {{"saw", 0}, {"square", 1}, {"sine", 2}, {"triangle", 3}}};
constexpr const char* kNothingToFilter = "a sine has no partials above it for the filter to shape";

std::vector<Row> synth_rows() {
    const Window held{0.05, 0.25}, onset{0.0, 0.03}, late{0.15, 0.25}, after{0.3, 0.4};
    std::vector<Row> rows = {
        synth("wave", 2, 0, by::centroid(held), up, 150).named("synth_wave_sine_to_saw"),
        synth("wave", 1, 3, by::centroid(held), down, 150).named("synth_wave_square_to_triangle"),
        synth("attack_ms", 1, 300, by::level(onset), down, 6),
        synth("decay_ms", 20, 400, by::level(late), up, 6).with({{"sustain", 0.0}}),
        synth("sustain", 0.1, 0.9, by::level(late), up, 6),
        synth("release_ms", 20, 500, by::level(after), up, 10),
        synth("cutoff", 300, 6000, by::centroid(held), up, 150)
            .except("sine", kNothingToFilter)
            .except("triangle", "a triangle's partials fall 12 dB an octave: too little above the cutoff to move it"),
        synth("resonance", 0.5, 6, by::band(1300, 1700, held), up, 6)
            .with({{"cutoff", 1500}})
            .except("sine", kNothingToFilter),
        synth("gain_db", -24, 0, by::level(held), up, 18),
    };
    across(rows, "synth", kWave);
    return rows;
}

const Family kSynth("synth", synth_rows);

// The drum machine: one hit of a pad at the start (its note-offs are ignored). Pads: kick 36, snare 38, closed
// hat 42, mid tom 45, low tom 41, crash 49, perc 56.
Row drums(const std::string& key, double from, double to, int pad, Measure measure, Order order, double margin,
          double seconds = 0.3) {
    return turn("drums", key, from, to, in::silence_after(0.01, seconds), std::move(measure), order, margin)
        .playing({notes::on(pad, 0.8, 0.0)});
}

std::vector<Row> drums_rows() {
    const Window hit{0.0, 0.1}, body{0.06, 0.16}, whole{0.0, 0.3};
    return {
        // Deep: a longer low kick; Electro: a brighter snare; Dusty: a darker snare, shorter toms.
        drums("kit", 0, 1, 36, by::decay(20), up, 0.1, 1.0).named("drums_kit_deep_kick_rings_longer"),
        drums("kit", 0, 2, 38, by::centroid(hit), up, 300).named("drums_kit_electro_snare_is_brighter"),
        drums("kit", 0, 3, 38, by::centroid(hit), down, 300).named("drums_kit_dusty_snare_is_darker"),
        drums("kit", 0, 3, 41, by::decay(20), down, 0.05, 1.0).named("drums_kit_dusty_tom_is_shorter"),
        drums("tune_st", -12, 12, 45, by::pitch(Window{0.1, 0.25}), up, 12),
        drums("decay", 0.5, 2, 41, by::decay(20), up, 0.2, 1.0),
        drums("tone", -1, 1, 42, by::centroid(hit), up, 1000).named("drums_tone_hat"),
        drums("tone", -1, 1, 38, by::centroid(hit), up, 500).named("drums_tone_snare"),
        drums("drive", 0, 1, 56, by::harmonics(318, body), up, 6),
        drums("kick_db", -12, 6, 36, by::level(whole), up, 12),
        drums("snare_db", -12, 6, 38, by::level(whole), up, 12),
        drums("hats_db", -12, 6, 42, by::level(whole), up, 12),
        drums("toms_db", -12, 6, 45, by::level(whole), up, 12),
        drums("cymbals_db", -12, 6, 49, by::level(whole), up, 12),
        drums("perc_db", -12, 6, 56, by::level(whole), up, 12),
        drums("gain_db", -24, 0, 36, by::level(whole), up, 18),
    };
}

const Family kDrums("drums", drums_rows);

}  // namespace
}  // namespace controls
