// Built-in record of the gate.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Rows end with minimum, maximum and default. range_db is a negative gain, not an amount: 0 leaves
// a closed gate without effect, and the default of -40 dB scales the signal to a hundredth.
constexpr ParamSpec kGateParams[] = {
    {"threshold_db", "dB", "opens above this level", -80, 0, -45},
    {"range_db", "dB", "attenuation when closed", -80, 0, -40},
    {"attack_ms", "ms", "opening time", 0.1, 50, 1},
    {"hold_ms", "ms", "hold before closing", 0, 500, 60},
    {"release_ms", "ms", "closing time", 5, 1000, 120},
};

constexpr BuiltinInfo kGateInfo{
    .id = "gate",
    .name = "Gate",
    .help =
        "Noise gate / expander. Takes a sidechain key from another track or bus (its Sidechain input, heard while "
        "sc_external is on), so one track can open another.",
    .params = kGateParams,
    .sidechain = SidechainPort::switchable,
};

}  // namespace

// Refers to a compile-time constant, so calling it builds nothing.
const BuiltinInfo& gate() { return kGateInfo; }

}  // namespace dsp::records
