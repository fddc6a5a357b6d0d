// Built-in record of the basic 16-voice synthesizer.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Rows read name, unit, help, minimum, maximum, default: cutoff spans 60 to 18000 Hz and starts at
// 6000. The envelope times all have minimums above zero.
constexpr ParamSpec kSynthParams[] = {
    {"wave", "enum", "0 saw, 1 square, 2 sine, 3 triangle", 0, 3, 0},
    {"attack_ms", "ms", "amp attack", 0.5, 2000, 5},
    {"decay_ms", "ms", "amp decay", 1, 4000, 200},
    {"sustain", "", "amp sustain", 0, 1, 0.7},
    {"release_ms", "ms", "amp release", 1, 5000, 250},
    {"cutoff", "Hz", "filter cutoff", 60, 18000, 6000},
    {"resonance", "Q", "filter resonance", 0.3, 8, 0.8},
    {"gain_db", "dB", "output level", -36, 6, -12},
};

// The wave numbers in the help repeat those of the wave row, so change both together.
constexpr BuiltinInfo kSynthInfo{
    .id = "synth",
    .name = "Basic Synth",
    .help = "16-voice subtractive synth. wave 0 saw, 1 square, 2 sine, 3 triangle.",
    .params = kSynthParams,
    .instrument = true,
};

}  // namespace

// The reference stays valid for the whole run, since the record has static storage.
const BuiltinInfo& synth() { return kSynthInfo; }

}  // namespace dsp::records
