// Built-in record of the stereo imager.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Publishes the imager's three controls through the constant record behind imager(). The defaults
// are neutral: width 1 leaves the sides as they are, mono_below 0 is off and the trim is 0 dB.
constexpr ParamSpec kImagerParams[] = {
    {"width", "", "side level multiplier", 0, 2, 1},
    {"mono_below", "Hz", "make everything below this mono; 0 = off", 0, 400, 0},
    {"output_db", "dB", "output trim", -12, 12, 0},
};

constexpr BuiltinInfo kImagerInfo{
    .id = "imager",
    .name = "Stereo Imager",
    .help =
        "Stereo width (mid/side) and bass mono. width 0 = mono, 1 = unchanged, 2 = double the sides. mono_below keeps "
        "the low end centred.",
    .params = kImagerParams,
};

}  // namespace

const BuiltinInfo& imager() { return kImagerInfo; }

}  // namespace dsp::records
