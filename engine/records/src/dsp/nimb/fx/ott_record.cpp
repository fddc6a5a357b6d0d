// Built-in record of the three-band squash, the rack's three-band compressor unit as an effect of its own.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"amount", "", "depth of both the downward and the upward compression", 0, 1, 0.5},
    {"attack_ms", "ms", "attack (the low band is slower, the high band faster)", 0.1, 200, 10},
    {"release_ms", "ms", "release", 10, 2000, 120},
    {"makeup_db", "dB", "output gain", -12, 24, 0},
    {"mix", "", "dry/wet", 0, 1, 1},
};

constexpr BuiltinInfo kInfo{
    "ott",
    "Multiband Squash",
    "Three-band upward and downward compression: squeezes the loud parts and lifts quiet detail, the hyped, aggressive "
    "sound used on basses, leads and drum buses. One amount knob.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& ott() { return kInfo; }

}  // namespace dsp::records
