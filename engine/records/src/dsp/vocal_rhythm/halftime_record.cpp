// Built-in record of the halftime and stutter effect.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Ranges, defaults and help for the tempo-synced effect, which the record below publishes through
// its accessor. In pattern the leftmost character of the string is bit 0, the reverse of how a
// binary number is written: "...x...x" sets bits 3 and 7, so 8 + 128 = 136. At the default length
// of 4 beats the eight windows span 32 beats, or eight bars of 4/4, and a 0.25 slice fits 16 times
// into one window.
constexpr ParamSpec kHalftimeParams[] = {
    {"mode", "enum",
     "0 halftime (half speed, an octave down), 1 stutter (repeat the first slice), 2 reverse (each slice played "
     "backwards), 3 tape stop (slows to a halt); settable by name",
     0, 3, 0},
    {"length_beats", "beats", "the window, synced to the beat grid: 4 = one bar of 4/4, 2 = half a bar, 1 = a beat",
     0.25, 8, 4},
    {"slice_beats", "beats", "stutter / reverse slice: 1 = 1/4 note, 0.5 = 1/8, 0.25 = 1/16, 0.125 = 1/32", 0.0625, 2,
     0.25},
    {"active", "bool", "effect on; automate it per bar to throw the effect in only where wanted", 0, 1, 1},
    {"pattern", "steps",
     "which of every eight windows are affected, one bit per window (bit 0 = the first): 255 all, 128 only the 8th, "
     "136 the 4th and 8th; or a string like \"...x...x\"",
     0, 255, 255},
    {"mix", "", "dry/wet while the effect is on", 0, 1, 1},
    {"smooth_ms", "ms", "crossfade at every jump, so slices do not click", 1, 20, 4},
};

// Half speed gets through 2 beats of sound in a 4-beat window, which is why it can run without
// look-ahead. The example pattern ".......x" equals 128 in the row above.
constexpr BuiltinInfo kHalftimeInfo{
    .id = "halftime",
    .name = "Halftime / Stutter",
    .help =
        "Tempo-synced rhythm effect on whatever plays through it: halftime (the window plays at half speed, an octave "
        "down: the half-time drop), stutter (the first slice repeats, 1/4 to 1/32), reverse (slices played backwards) "
        "and tape stop (slows to a halt). length_beats is the synced window (4 = a bar), slice_beats the "
        "stutter/reverse slice. pattern picks which of every eight windows are hit, or automate active per bar: "
        "\"halftime the last bar\" is length 4 with pattern \".......x\" (or active automated on for that bar only). "
        "No latency. On a bus or the master it does the whole mix.",
    .params = kHalftimeParams,
};

}  // namespace

// Returns the same constant on every call.
const BuiltinInfo& halftime() { return kHalftimeInfo; }

}  // namespace dsp::records
