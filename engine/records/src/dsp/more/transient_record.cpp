// Built-in record of the transient shaper.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Supplies the transient shaper's two gain controls in the constant record that transient()
// returns. Both ranges are symmetric around a default of 0 dB, which neither boosts nor cuts.
constexpr ParamSpec kTransientParams[] = {
    {"attack_db", "dB", "boost or soften the hit", -12, 12, 0},
    {"sustain_db", "dB", "lengthen or shorten the tail", -12, 12, 0},
};

constexpr BuiltinInfo kTransientInfo{
    .id = "transient",
    .name = "Transient Shaper",
    .help =
        "Level-independent attack and sustain control. More attack for punch on drums, less sustain to dry up room or "
        "ring.",
    .params = kTransientParams,
};

}  // namespace

const BuiltinInfo& transient() { return kTransientInfo; }

}  // namespace dsp::records
