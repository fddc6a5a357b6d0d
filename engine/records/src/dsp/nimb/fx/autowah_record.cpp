// Built-in record of the auto-wah, the rack's wah unit as an effect of its own.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"low_hz", "Hz", "where the filter sits with no signal", 100, 2000, 350},
    {"range", "oct.", "octaves the filter travels at full level", 0, 5, 2.5},
    {"sensitivity", "", "how easily playing opens it", 0, 1, 0.5},
    {"res", "", "resonance: the quack", 0, 1, 0.55},
    {"direction", "enum", "0 up (opens when you play hard), 1 down", 0, 1, 0},
    {"type", "enum", "0 band-pass (classic wah), 1 low-pass (keeps the low end)", 0, 1, 0},
    {"speed_ms", "ms", "how fast it falls back", 5, 1000, 120},
    {"mix", "", "dry/wet", 0, 1, 1},
};

constexpr BuiltinInfo kInfo{
    "autowah",
    "Auto-Wah",
    "Envelope-following wah: the harder you play, the further the filter opens (or closes). For guitar, clav, bass and "
    "keys.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& autowah() { return kInfo; }

}  // namespace dsp::records
