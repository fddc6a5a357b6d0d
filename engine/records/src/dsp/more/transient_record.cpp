// Built-in record of the transient shaper.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"attack_db", "dB", "boost or soften the hit", -12, 12, 0},
    {"sustain_db", "dB", "lengthen or shorten the tail", -12, 12, 0},
};

constexpr BuiltinInfo kInfo{
    "transient",
    "Transient Shaper",
    "Level-independent attack and sustain control. More attack for punch on drums, less sustain to dry up room or "
    "ring.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& transient() { return kInfo; }

}  // namespace dsp::records
