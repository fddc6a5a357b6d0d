// The vocal slice instrument's parameter rows, apart from its record so that code which embeds the processor or names its
// rows can check its keys when compiling (dsp/row_key.h).
#pragma once

#include <string_view>

#include "dsp/processor.h"

namespace dsp::records::rows {

// Lists the vocal slice instrument's controls as constant rows: key, unit, help text, lowest
// value, highest value and default. Several rows matter only beside another: `split` needs keymap
// 0, `root` plays its part with pitch_lock 0 or a slice without pitch, and `wobble_rate` does
// nothing audible while `wobble` is 0. An enum row's upper limit is the last number its help
// explains, so a new choice means changing both. `slice` counts from 0, so 47 is the 48th cut.
// `delay_sync` is in beats: the default 0.75 lasts 375 ms at 120 BPM.
inline constexpr ParamSpec kPruvParams[] = {
    {"level_db", "dB", "output level", -36, 6, -3},
    {"keymap", "enum",
     "0 split (pads from C2 pick and play a cut, keys from `split` up play that cut as a melody), 1 slices (every key "
     "from C2 its own slice), 2 keys (the selected cut across the whole keyboard)",
     0, 2, 0},
    {"split", "note", "split mode: first key that plays the selected cut (below it are the pads)", 48, 84, 60},
    {"slice", "", "the selected cut (the one the keys play), counted from 0", 0, 47, 0},
    {"pitch_lock", "bool",
     "1: slices are retuned from their sung pitch, so the key you press is the note you hear and pads land on a "
     "semitone. 0: raw, `root` plays the cut as recorded",
     0, 1, 1},
    {"root", "note", "with pitch_lock 0 (or a slice with no pitch): the key that plays a cut as recorded", 36, 84, 60},
    {"transpose", "st", "moves every note, semitones (+12 = the chipmunk octave up)", -24, 24, 0},
    {"play", "enum",
     "0 gate (plays while held, stops at the end of the slice), 1 oneshot (always the whole slice), 2 loop (loops the "
     "slice while held)",
     0, 2, 0},
    {"attack_ms", "ms", "fade in of each note", 0, 500, 1},
    {"release_ms", "ms", "fade out after the key is let go", 5, 3000, 60},
    {"glide_ms", "ms", "pitch glide between notes (mono, or a voice taking a new note)", 0, 800, 0},
    {"mono", "bool",
     "1: one voice, legato: a new key moves the sounding cut instead of restarting it (pads still swap the cut)", 0, 1,
     0},
    {"stutter", "enum",
     "retrigger the cut while held, tempo-synced: 0 off, 1 1/8, 2 1/16, 3 1/32, 4 1/8 triplet, 5 1/16 triplet", 0, 5,
     0},
    {"reverse", "bool", "play every cut backwards (each slice can also be reversed on its own)", 0, 1, 0},
    {"velocity", "", "how much velocity sets loudness: 0 every hit full, 1 fully dynamic", 0, 1, 0.6},
    {"filter", "enum", "0 off, 1 low-pass, 2 high-pass, 3 band-pass", 0, 3, 0},
    {"cutoff", "Hz", "filter cutoff", 40, 20000, 8000},
    {"resonance", "", "filter resonance", 0, 1, 0.2},
    {"wobble", "", "tempo-synced LFO on the cutoff, in octaves up to 5 (dubstep wobble)", 0, 1, 0},
    {"wobble_rate", "enum", "wobble speed: 0 1/1, 1 1/2, 2 1/4, 3 1/8, 4 1/16, 5 1/4 triplet", 0, 5, 3},
    {"drive", "", "saturation, level-matched: warmth to grit", 0, 1, 0},
    {"crush", "", "bit and sample-rate reduction: lo-fi to destroyed", 0, 1, 0},
    {"squash", "", "multiband upward and downward compression: the hyped, in-your-face EDM vocal", 0, 1, 0},
    {"comp", "", "one-knob compressor: evens the cuts out and keeps them up front (0 off)", 0, 1, 0.35},
    {"delay", "", "tempo-synced ping-pong delay, wet level", 0, 1, 0},
    {"delay_sync", "beats", "delay time in beats (0.25 = 1/16, 0.5 = 1/8, 0.75 = dotted 1/8, 1 = 1/4)", 0.125, 2, 0.75},
    {"delay_feedback", "", "delay repeats", 0, 0.9, 0.35},
    {"reverb", "", "reverb, wet level", 0, 1, 0},
    {"reverb_size", "", "small plate to big hall", 0, 1, 0.5},
    {"width", "", "stereo spread of the voices", 0, 1, 0.3},
};

}  // namespace dsp::records::rows
