// Built-in record of the resonance suppressor.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Limits and starting values of the suppressor, in the order minimum, maximum, default; the record
// below carries them to callers. The level, width and threshold of a cut are separate controls:
// depth_db caps the reduction, and its default of 6 dB roughly halves the amplitude of a peak at
// most, while 0 allows no cut. Numbers in the stereo row are stored values, so reordering the
// modes would change the meaning of settings already in use.
constexpr ParamSpec kResonanceParams[] = {
    {"depth_db", "dB", "how much a resonance is pulled down at most: 3 subtle, 6 clear, 10+ heavy", 0, 24, 6},
    {"sharpness", "",
     "how narrow each cut is: high = surgical notches on the ringing frequency only, low = wider, smoother dips", 0, 1,
     0.6},
    {"selectivity", "",
     "how far a peak has to stick out of the smoothed spectrum before it is touched: low = acts on more, high = only "
     "the worst",
     0, 1, 0.5},
    {"low_hz", "Hz", "bottom of the focus range: nothing below is reduced", 20, 20000, 200},
    {"high_hz", "Hz", "top of the focus range: nothing above is reduced", 20, 20000, 16000},
    {"attack_ms", "ms", "how fast a cut comes in when a resonance appears", 1, 100, 5},
    {"release_ms", "ms", "how fast it lets go", 10, 1000, 120},
    {"stereo", "enum", "0 stereo (linked), 1 mid/side (each on its own), 2 mid only, 3 side only; settable by name", 0,
     3, 0},
    {"delta", "bool", "listen to what is being removed (to set it up), not the result", 0, 1, 0},
    {"mix", "", "how much of the processing is applied", 0, 1, 1},
    {"output_db", "dB", "output trim", -12, 12, 0},
};

// The help's example translates to depth_db between 5 and 8, low_hz 2000 and high_hz 6000. The
// quoted latency depends on the sample rate: 21 ms at 48 kHz is about a thousand samples, so the
// same frame lasts longer at 44.1 kHz.
constexpr BuiltinInfo kResonanceInfo{
    .id = "resonance",
    .name = "Resonance Suppressor",
    .help =
        "Dynamic resonance suppressor: finds the frequencies that ring or stick out of the sound moment to moment "
        "(harsh 2-5 kHz on a vocal, boxy room modes, cymbal fizz, whistling guitar) and pulls only those down, "
        "leaving the rest of the tone alone. depth_db is the most it cuts, sharpness how narrow, selectivity how much "
        "a peak must stick out, low_hz/high_hz the range it works in, delta plays what it removes. Use it where a "
        "static EQ cut would dull the sound: \"it's harsh at 3k\" is depth 5-8 with focus 2-6 kHz. Latency: one frame "
        "(about 21 ms at 48 kHz), compensated.",
    .params = kResonanceParams,
};

}  // namespace

// Read-only access to the record; no state is created by the call.
const BuiltinInfo& resonance() { return kResonanceInfo; }

}  // namespace dsp::records
