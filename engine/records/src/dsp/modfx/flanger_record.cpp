// Built-in record of the flanger.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kFlangerParams[] = {
    {"delay_ms", "ms", "longest delay of the sweep (sets how low the comb reaches)", 0.1, 10, 2.5},
    {"rate_hz", "Hz", "sweep rate when sync is 0", 0.02, 10, 0.25},
    {"sync", "beats", "sweep cycle locked to the song in beats; 0 = free", 0, 16, 0},
    {"depth", "", "how far the delay sweeps down from delay_ms", 0, 1, 0.8},
    {"feedback", "", "resonance; positive is metallic, negative hollow", -0.95, 0.95, 0.5},
    {"through_zero", "bool",
     "tape-style flanging: the sweep passes through zero for the deep cancellation (adds 10 ms of latency, "
     "compensated)", 0, 1, 0},
    {"spread", "deg", "right channel's sweep offset; 0 = mono jet, 90 = wide", 0, 180, 0},
    {"mix", "", "dry/wet; 0.5 gives the deepest comb", 0, 1, 0.5},
};

// The delay range and the latency are repeated from the rows as plain text and must follow them.
constexpr BuiltinInfo kFlangerInfo{
    .id = "flanger",
    .name = "Flanger",
    .help =
        "Flanger: a 0.1-10 ms delay swept by an LFO (free or synced), with positive or negative feedback. "
        "through_zero gives the deep tape-style cancellation (10 ms latency, compensated). The jet sweep on drums, "
        "guitars and risers.",
    .params = kFlangerParams,
};

}  // namespace

const BuiltinInfo& flanger() { return kFlangerInfo; }

}  // namespace dsp::records
