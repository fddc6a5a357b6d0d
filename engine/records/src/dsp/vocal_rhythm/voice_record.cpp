// Built-in record of the voice shifter.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Control rows for the voice shifter, whose defaults leave pitch and formant unshifted, with
// quantize, robot and drive off. key and scale take effect only with quantize on and
// follow_project off, and follow_project is on by default. Robot mode picks the octave of
// robot_note nearest the shifted voice, so the jump is at most 6 semitones: with pitch at +12, a
// sung A3 lands on A4 for the default note 9. The low, mid and high detector ranges each cover
// about three octaves, for example 90 to 720 Hz, a factor of 8.
constexpr ParamSpec kVoiceParams[] = {
    {"pitch", "st", "pitch shift in semitones (fractions allowed): -12 an octave down, +12 an octave up", -12, 12, 0},
    {"formant", "st",
     "formant shift (throat size), independent of pitch: negative = bigger, darker, more male; positive = smaller, "
     "brighter, more female/childlike",
     -12, 12, 0},
    {"quantize", "bool", "snap the shifted voice to the nearest note of the key, so a shifted part stays in tune", 0, 1,
     0},
    {"follow_project", "bool", "quantize to the project's key and scale; off = key and scale below", 0, 1, 1},
    {"key", "enum",
     "root note 0-11 (C=0 … B=11) for quantize when not following the project; settable by name (\"A\", \"Bb\")", 0, 11,
     0},
    {"scale", "enum",
     "scale for quantize when not following the project: 0 major, 1 minor, 2 chromatic, 3 dorian … 12 melodic_minor "
     "(the Vocal Tune scales); settable by name",
     0, 12, 0},
    {"robot", "bool",
     "robot: flatten every note onto robot_note (nearest octave to the shifted voice), stepped, no vibrato", 0, 1, 0},
    {"robot_note", "enum", "the one note robot mode sings, 0-11 (C=0 … A=9 … B=11); settable by name", 0, 11, 9},
    {"drive_db", "dB", "saturation after the shift for grit and character; 0 = clean", 0, 24, 0},
    {"mix", "", "dry/wet: 1 = only the shifted voice; 0.5 blends it with the original (doubles)", 0, 1, 1},
    {"output_db", "dB", "output trim", -24, 12, 0},
    {"mode", "enum", "0 live: no latency, sing through it. 1 mix: 10-20 ms look-ahead for cleaner note starts", 0, 1,
     0},
    {"voice", "enum",
     "pitch range the detector searches: 0 low (60-440 Hz), 1 mid (90-720 Hz), 2 high (140-1200 Hz), 3 instrument; set "
     "it to the singer's register if the shift jumps an octave",
     0, 3, 1},
};

// Pitch and formant are described as independent because a semitone shift multiplies frequency by
// 2^(n/12), so +12 doubles it, while the throat size stays where formant puts it. The zero latency
// holds for mode 0, the default; mode 1 trades 10-20 ms for cleaner note starts.
constexpr BuiltinInfo kVoiceInfo{
    .id = "voice",
    .name = "Voice Shifter",
    .help =
        "Real-time pitch and formant shifting for vocal character: deeper or higher voices, chipmunk, gender flips, "
        "an octave-down double, a monotone robot. pitch moves the voice in semitones, formant changes the size of the "
        "throat independently (deeper/darker or smaller/brighter without changing the note), quantize keeps the "
        "shifted voice on the key, robot flattens every note onto robot_note, drive adds grit, mix blends with the "
        "original (0.5 for a double). Zero latency in live mode. Put it early in the chain, after any tuning.",
    .params = kVoiceParams,
};

}  // namespace

// Exposes the constant above without a copy.
const BuiltinInfo& voice() { return kVoiceInfo; }

}  // namespace dsp::records
