// Built-in record of the limiter.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Rows end with minimum, maximum and default. With gain_db at 6 and the ceiling at -1, a peak that
// came in at 0 dB has to be brought down by 7 dB.
constexpr ParamSpec kLimiterParams[] = {
    {"gain_db", "dB", "input gain", -12, 24, 0},
    {"ceiling_db", "dB", "output ceiling", -12, 0, -1},
    {"release_ms", "ms", "release time", 10, 1000, 120},
};

constexpr BuiltinInfo kLimiterInfo{
    .id = "limiter",
    .name = "Limiter",
    .help = "Look-ahead brickwall limiter (5 ms). Push `gain_db` into `ceiling_db` for loudness.",
    .params = kLimiterParams,
};

}  // namespace

const BuiltinInfo& limiter() { return kLimiterInfo; }

}  // namespace dsp::records
