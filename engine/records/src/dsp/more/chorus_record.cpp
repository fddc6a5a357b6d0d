// Built-in record of the chorus.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Holds the chorus's parameter rows and the constant record that chorus() returns with them.
// feedback stops at 0.9, short of the 1 at which a feedback loop no longer dies away.
constexpr ParamSpec kChorusParams[] = {
    {"rate_hz", "Hz", "modulation rate", 0.05, 8, 0.8},
    {"depth_ms", "ms", "modulation depth", 0, 10, 3},
    {"delay_ms", "ms", "base delay", 1, 40, 12},
    {"feedback", "", "feedback", 0, 0.9, 0},
    {"mix", "", "wet level", 0, 1, 0.4},
};

constexpr BuiltinInfo kChorusInfo{
    .id = "chorus",
    .name = "Chorus",
    .help =
        "Stereo chorus / doubler. Short delay_ms with feedback gets flanger-like; rate near 0.3 with depth 5 thickens "
        "pads and backing vocals.",
    .params = kChorusParams,
};

}  // namespace

const BuiltinInfo& chorus() { return kChorusInfo; }

}  // namespace dsp::records
