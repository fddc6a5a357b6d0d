// Built-in record of the shimmer reverb, the rack's shimmer unit as an effect of its own.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"decay_s", "s", "time for the tail to die away", 0.3, 40, 6},
    {"size", "", "size of the space", 0, 1, 0.8},
    {"damping", "", "high-frequency damping", 0, 1, 0.3},
    {"shimmer", "", "how much of the tail is fed back pitch-shifted: the rising halo", 0, 1, 0.4},
    {"pitch", "enum", "0 octave up, 1 fifth up, 2 two octaves up, 3 octave down", 0, 3, 0},
    {"mod", "", "slow movement inside the tail", 0, 1, 0.3},
    {"freeze", "bool", "hold the current tail and stop taking new sound", 0, 1, 0},
    {"predelay_ms", "ms", "pre-delay", 0, 250, 20},
    {"low_cut", "Hz", "high-pass on the wet signal", 20, 1000, 180},
    {"mix", "", "dry/wet (use 1.0 on a bus)", 0, 1, 0.3},
};

constexpr BuiltinInfo kInfo{
    "shimmer",
    "Shimmer Reverb",
    "Long, lush reverb (up to 40 s) with a pitch-shifted halo fed back into the tail, and freeze. For huge pads, "
    "vocals throws and cinematic space.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& shimmer() { return kInfo; }

}  // namespace dsp::records
