// The flagship synthesizer's effects-rack rows, the last rows of its parameter table, and the way the
// standalone rack effects make their records from them. Depends on the processor interface.
#pragma once

#include <optional>
#include <string_view>

#include "dsp/processor.h"

namespace dsp::nimb {

// The effects rack: 17 units in their fixed order (see kUnitStart in params.h).
inline constexpr ParamSpec kRack[] = {
    {"fx_dist_on", "bool", "distortion on/off", 0, 1, 0},
    {"fx_dist_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 1},
    {"fx_dist_type", "enum", "soft (tape), tube, hard clip, fuzz, fold, bitcrush, diode, sinefold, downsample, asym", 0,
     9, 0},
    {"fx_dist_drive_db", "dB", "drive; the output is level-compensated", 0, 36, 12},
    {"fx_dist_tone_hz", "Hz", "low-pass after the shaper", 500, 20000, 20000},
    {"fx_dist_mix", "", "dry/wet", 0, 1, 1},
    {"fx_dist_pre_hz", "Hz", "high-pass before the shaper: keeps the low end from fuzzing out", 20, 2000, 20},
    {"fx_dist_dynamics", "", "1 = output follows the input's level exactly, so drive changes tone and not loudness", 0,
     1, 0},
    {"fx_filter_on", "bool", "effects-rack filter (after the voices, shared by all notes) on/off", 0, 1, 0},
    {"fx_filter_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 2},
    {"fx_filter_type", "enum", "lp, hp, bp, notch", 0, 3, 0},
    {"fx_filter_cutoff", "Hz", "cutoff", 20, 20000, 2000},
    {"fx_filter_res", "", "resonance", 0, 1, 0.2},
    {"fx_filter_mix", "", "dry/wet", 0, 1, 1},
    {"fx_chorus_on", "bool", "chorus on/off", 0, 1, 0},
    {"fx_chorus_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 3},
    {"fx_chorus_rate_hz", "Hz", "modulation rate", 0.05, 8, 0.6},
    {"fx_chorus_depth_ms", "ms", "modulation depth", 0, 10, 3},
    {"fx_chorus_delay_ms", "ms", "base delay", 1, 40, 12},
    {"fx_chorus_feedback", "", "feedback", 0, 0.9, 0},
    {"fx_chorus_mix", "", "dry/wet", 0, 1, 0.4},
    {"fx_phaser_on", "bool", "phaser on/off", 0, 1, 0},
    {"fx_phaser_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 4},
    {"fx_phaser_rate_hz", "Hz", "sweep rate", 0.02, 10, 0.4},
    {"fx_phaser_depth", "", "sweep depth", 0, 1, 0.7},
    {"fx_phaser_center_hz", "Hz", "centre of the sweep", 100, 8000, 900},
    {"fx_phaser_feedback", "", "feedback", 0, 0.95, 0.4},
    {"fx_phaser_mix", "", "dry/wet", 0, 1, 0.5},
    {"fx_phaser_stages", "steps", "all-pass stages: 4 = classic two-notch swirl, 8 = dense", 2, 8, 6},
    {"fx_flanger_on", "bool", "flanger on/off", 0, 1, 0},
    {"fx_flanger_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 5},
    {"fx_flanger_rate_hz", "Hz", "sweep rate", 0.02, 10, 0.25},
    {"fx_flanger_depth_ms", "ms", "sweep depth", 0, 8, 2},
    {"fx_flanger_delay_ms", "ms", "base delay", 0.1, 10, 1.5},
    {"fx_flanger_feedback", "", "feedback (negative = hollow)", -0.95, 0.95, 0.5},
    {"fx_flanger_mix", "", "dry/wet", 0, 1, 0.5},
    {"fx_eq_on", "bool", "three-band EQ on/off", 0, 1, 0},
    {"fx_eq_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 6},
    {"fx_eq_low_hz", "Hz", "low shelf frequency", 30, 800, 120},
    {"fx_eq_low_db", "dB", "low shelf gain", -18, 18, 0},
    {"fx_eq_mid_hz", "Hz", "mid bell frequency", 100, 10000, 1000},
    {"fx_eq_mid_db", "dB", "mid bell gain", -18, 18, 0},
    {"fx_eq_mid_q", "Q", "mid bell width", 0.2, 8, 0.8},
    {"fx_eq_high_hz", "Hz", "high shelf frequency", 1000, 18000, 7000},
    {"fx_eq_high_db", "dB", "high shelf gain", -18, 18, 0},
    {"fx_comp_on", "bool", "compressor on/off", 0, 1, 0},
    {"fx_comp_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 7},
    {"fx_comp_mode", "enum",
     "compressor (one band) or multiband (three bands, squeezes loud parts down and lifts quiet detail up: the "
     "aggressive, hyped sound on basses and leads)",
     0, 1, 0},
    {"fx_comp_amount", "", "multiband: depth of both the downward and upward compression", 0, 1, 0.5},
    {"fx_comp_threshold_db", "dB", "compressor: threshold", -60, 0, -18},
    {"fx_comp_ratio", ":1", "compressor: ratio", 1, 20, 3},
    {"fx_comp_attack_ms", "ms", "attack", 0.1, 200, 10},
    {"fx_comp_release_ms", "ms", "release", 10, 2000, 120},
    {"fx_comp_makeup_db", "dB", "make-up gain", -12, 24, 0},
    {"fx_comp_mix", "", "dry/wet", 0, 1, 1},
    {"fx_delay_on", "bool", "delay on/off", 0, 1, 0},
    {"fx_delay_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 8},
    {"fx_delay_time_ms", "ms", "delay time when sync is off", 1, 2000, 350},
    {"fx_delay_sync", "enum", "tempo-synced time: off, 4/1 ... 1/4, 1/8d, 1/8, 1/8t, 1/16 ... 1/32", 0, 15, 0},
    {"fx_delay_feedback", "", "feedback", 0, 0.95, 0.35},
    {"fx_delay_ping_pong", "bool", "ping-pong", 0, 1, 0},
    {"fx_delay_low_cut", "Hz", "high-pass on repeats", 20, 2000, 150},
    {"fx_delay_high_cut", "Hz", "low-pass on repeats", 500, 20000, 7000},
    {"fx_delay_mix", "", "dry/wet", 0, 1, 0.25},
    {"fx_delay_diffusion", "", "smear each repeat a little more than the last: echoes melt into a wash", 0, 1, 0},
    {"fx_delay_duck", "", "turn the repeats down while notes are playing, so they bloom in the gaps", 0, 1, 0},
    {"fx_reverb_on", "bool", "hall reverb on/off", 0, 1, 0},
    {"fx_reverb_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 9},
    {"fx_reverb_size", "", "room size / decay", 0, 1, 0.6},
    {"fx_reverb_damping", "", "high-frequency damping", 0, 1, 0.4},
    {"fx_reverb_predelay_ms", "ms", "pre-delay", 0, 200, 20},
    {"fx_reverb_low_cut", "Hz", "high-pass on the wet signal", 20, 1000, 200},
    {"fx_reverb_width", "", "stereo width", 0, 1, 1},
    {"fx_reverb_mix", "", "dry/wet", 0, 1, 0.2},
    {"fx_shimmer_on", "bool", "long reverb with shimmer and freeze on/off", 0, 1, 0},
    {"fx_shimmer_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 10},
    {"fx_shimmer_decay_s", "s", "time for the tail to die away", 0.3, 40, 6},
    {"fx_shimmer_size", "", "size of the space", 0, 1, 0.8},
    {"fx_shimmer_damping", "", "high-frequency damping", 0, 1, 0.3},
    {"fx_shimmer_amount", "", "how much of the tail is fed back pitch-shifted: the rising halo", 0, 1, 0.4},
    {"fx_shimmer_pitch", "enum", "interval of the shimmer: octave, fifth, two_octaves, octave_down", 0, 3, 0},
    {"fx_shimmer_mod", "", "slow movement inside the tail", 0, 1, 0.3},
    {"fx_shimmer_freeze", "bool", "hold the current tail forever and stop taking new sound", 0, 1, 0},
    {"fx_shimmer_predelay_ms", "ms", "pre-delay", 0, 250, 20},
    {"fx_shimmer_low_cut", "Hz", "high-pass on the wet signal", 20, 1000, 180},
    {"fx_shimmer_mix", "", "dry/wet", 0, 1, 0.3},
    {"fx_dimension_on", "bool", "dimension (wide stereo thickening) on/off", 0, 1, 0},
    {"fx_dimension_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 11},
    {"fx_dimension_amount", "", "depth of the thickening", 0, 1, 0.6},
    {"fx_dimension_rate_hz", "Hz", "movement rate", 0.05, 4, 0.35},
    {"fx_dimension_mix", "", "amount added", 0, 1, 0.6},
    {"fx_shifter_on", "bool", "frequency shifter / ring modulator on/off", 0, 1, 0},
    {"fx_shifter_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 12},
    {"fx_shifter_hz", "Hz",
     "shift every partial by this many Hz (not a pitch shift: harmonics go inharmonic). Small values = endless phasing",
     -2000, 2000, 20},
    {"fx_shifter_mode", "enum", "shift (single sideband) or ring (ring modulator at the same frequency)", 0, 1, 0},
    {"fx_shifter_feedback", "", "feedback: spirals of shifted copies", 0, 0.9, 0},
    {"fx_shifter_spread", "", "1 = the right channel shifts the opposite way", 0, 1, 0},
    {"fx_shifter_mix", "", "dry/wet", 0, 1, 0.5},
    {"fx_resonator_on", "bool", "resonator (strings tuned to the played note) on/off", 0, 1, 0},
    {"fx_resonator_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 13},
    {"fx_resonator_tune", "st", "offset of the resonating strings from the played note", -24, 24, 0},
    {"fx_resonator_chord", "enum", "how the five strings are tuned: unison, octaves, fifths, major, minor, sus", 0, 5,
     2},
    {"fx_resonator_decay", "", "ring time", 0, 1, 0.5},
    {"fx_resonator_damping", "", "high-frequency damping", 0, 1, 0.3},
    {"fx_resonator_mix", "", "dry/wet", 0, 1, 0.4},
    {"fx_gate_on", "bool", "tempo-synced gate on/off", 0, 1, 0},
    {"fx_gate_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 14},
    {"fx_gate_rate", "enum",
     "cycle length: 4/1, 2/1, 1/1, 1/2, 1/2t, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, 1/16d, 1/16, 1/16t, 1/32", 1, 15, 13},
    {"fx_gate_pattern", "enum",
     "16-step pattern: eighths, sixteenths, offbeat, gallop, tresillo, syncopated, broken, rolling", 0, 7, 3},
    {"fx_gate_depth", "", "how far closed steps are turned down", 0, 1, 1},
    {"fx_gate_smooth", "", "edge softness", 0, 1, 0.1},
    {"fx_gate_mix", "", "dry/wet", 0, 1, 1},
    {"fx_tape_on", "bool", "tape stop on/off", 0, 1, 0},
    {"fx_tape_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 15},
    {"fx_tape_stop", "",
     "0 = running, 1 = stopped. Sweep it up (macro, envelope, automation) for a tape-stop or pitch dive; back to 0 "
     "resumes",
     0, 1, 0},
    {"fx_wah_on", "bool", "auto-wah on/off", 0, 1, 0},
    {"fx_wah_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 16},
    {"fx_wah_low_hz", "Hz", "where the filter sits with no signal", 100, 2000, 350},
    {"fx_wah_range", "", "octaves the filter travels at full level", 0, 5, 2.5},
    {"fx_wah_sensitivity", "", "how easily playing opens it", 0, 1, 0.5},
    {"fx_wah_res", "", "resonance: the quack", 0, 1, 0.55},
    {"fx_wah_direction", "enum", "up (opens when you play hard) or down", 0, 1, 0},
    {"fx_wah_type", "enum", "bp (classic wah) or lp (fatter, keeps the low end)", 0, 1, 0},
    {"fx_wah_speed_ms", "ms", "how fast it falls back", 5, 1000, 120},
    {"fx_wah_mix", "", "dry/wet", 0, 1, 1},
    {"fx_pump_on", "bool", "pump (tempo-synced volume shaper) on/off", 0, 1, 0},
    {"fx_pump_pos", "slot", "place in the effects chain, 1 = first", 1, 17, 17},
    {"fx_pump_rate", "enum",
     "cycle length: 4/1, 2/1, 1/1, 1/2, 1/2t, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, 1/16d, 1/16, 1/16t, 1/32", 1, 15, 7},
    {"fx_pump_shape", "enum", "sidechain (duck on the beat), hard, swell, reverse, offbeat, chop, tremolo", 0, 6, 0},
    {"fx_pump_depth", "", "how far it ducks", 0, 1, 0.8},
    {"fx_pump_smooth", "", "edge softness", 0, 1, 0.2},
    {"fx_pump_mix", "", "dry/wet", 0, 1, 1},
    {"fx_pump_trigger", "enum",
     "tempo (the shape, on the beat) or sidechain (ducks when the key signal plays; needs a sidechain source, "
     "otherwise it stays on tempo)",
     0, 1, 0},
};

// What a standalone effect shows differently from the rack row it is made from; empty fields keep the rack's.
struct RowChange {
    // A non-empty text replaces the rack's help, and an empty view means "keep". A standalone
    // effect therefore cannot blank a help text through this field, only swap it for another one.
    // With it left out, a row made from fx_delay_mix still reads "dry/wet".
    std::string_view help{};
    // Empty means "keep" here too, although empty is also a real unit in the table: fx_dist_mix
    // and the other plain 0 to 1 amounts have none. A change can thus give a unitless row a unit,
    // but it cannot take "Hz" away from fx_chorus_rate_hz.
    std::string_view unit{};
    // Optional rather than a plain number because zero is a usable default and could not double as
    // "keep". A change holding 0.0 turns fx_delay_mix's default of 0.25 into 0, while an unset one
    // leaves it at 0.25. The range has no such field, so a standalone effect keeps the rack row's
    // minimum and maximum.
    std::optional<double> def{};
};

// The rack row named key, renamed for a standalone effect and changed as asked. A key the rack lacks does not
// compile.
consteval ParamSpec rack_row(std::string_view key, std::string_view name, RowChange change = {}) {
    // The loop variable is a copy on purpose: kRack is constant, and the edits below must land on
    // a row of the caller's own. Copying and scanning row by row cost nothing while the program
    // runs, because a consteval function is evaluated entirely by the compiler.
    for (ParamSpec row : kRack) {
        // The whole key has to match, case and "fx_" prefix included: "fx_reverb_mix" finds the
        // hall reverb's mix row, while "reverb_mix" matches nothing and ends at the throw below.
        // The scan stops at the first match, so keys in kRack have to stay unique for every row to
        // be reachable.
        if (row.name != key) continue;
        // The name is replaced without a test, unlike the three changes after it, so an empty name
        // would be taken as given and not as "keep". A string literal is the natural argument,
        // since its text lives as long as the program and the finished row can go on pointing at
        // it.
        row.name = name;
        // Each of the three changes is tested separately, so a caller can name just the one it
        // needs. For example, a change with only a help text for fx_comp_mix replaces "dry/wet"
        // and leaves the empty unit and the default of 1 as they are in the rack.
        if (!change.help.empty()) row.help = change.help;
        // The unit is only a label on the copied row: replacing it converts no numbers. If a
        // change moves a row from "ms" to "s", the range and default still hold the millisecond
        // figures, so a new unit has to describe the same scale as the rack's numbers.
        if (!change.unit.empty()) row.unit = change.unit;
        // This asks whether a default was given, not whether it differs from zero, which is what
        // lets 0.0 through. The value is not compared with the row's range, so the caller has to
        // choose one inside it: for fx_comp_ratio that means 1 to 20, for fx_chorus_feedback 0 to
        // 0.9.
        if (change.def) row.def = *change.def;
        // Returning here ends the scan and hands over a complete row, while the rack's own row
        // stays as it was, so one key can serve several effects. Asking for "fx_delay_mix" under
        // the name "mix" with a default of 0.5 gives name "mix", no unit, help "dry/wet", range 0
        // to 1 and default 0.5.
        return row;
    }
    // Reached only after every rack row has been compared without a match. A throw cannot be part
    // of a constant evaluation, so the compiler rejects the call and no exception exists at run
    // time. Renaming or removing a key in kRack therefore stops the build at each rack_row call
    // that still uses the old key, instead of leaving an effect with a wrong or empty row.
    throw "no rack row of that key";
}

}  // namespace dsp::nimb
