// Built-in record of the bus compressor.
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kBuscompParams[] = {
    {"threshold_db", "dB", "level above which gain reduction starts", -40, 0, -10},
    {"ratio", ":1", "2, 4 or 10 (snaps to the nearest)", 2, 10, 4},
    {"attack_ms", "ms",
     "0.1, 0.3, 1, 3, 10 or 30 ms (snaps to the nearest); 10-30 keeps the punch on a mix", 0.1, 30, 10},
    {"release_s", "s",
     "0.1, 0.3, 0.6 or 1.2 s (snaps to the nearest); ignored while auto_release is on", 0.1, 1.2, 0.6},
    {"auto_release", "bool",
     "program-dependent release: fast after single hits, slow under sustained compression (the usual mix-bus setting)",
     0, 1, 1},
    {"makeup_db", "dB", "make-up gain", -6, 18, 0},
    {"mix", "", "dry/wet; below 1 is parallel compression", 0, 1, 1},
    {"sc_hpf_hz", "Hz",
     "high-pass on what the detector hears (its input or the sidechain key); 20 = off, 60-150 stops kick and bass "
     "pumping the mix", 20, 500, 20},
};

double snap_buscomp(std::string_view key, double value) noexcept { return classic::snap("buscomp", key, value); }

constexpr BuiltinInfo kBuscompInfo{
    "buscomp",
    "Bus Compressor",
    "VCA mix-bus glue compressor, stereo linked and feed-forward. Ratio 2/4/10, attack 0.1/0.3/1/3/10/30 ms, release "
    "0.1/0.3/0.6/1.2 s or auto_release (fast after hits, slow under sustained compression). For 1-3 dB of glue on a "
    "mix or drum bus, or slammed in parallel (mix < 1). sc_hpf_hz keeps the low end from pumping it. Takes a "
    "sidechain key (fx_sidechain).",
    kBuscompParams,
    false,
    SidechainPort::switchable,
    snap_buscomp,
};

}  // namespace

const BuiltinInfo& buscomp() { return kBuscompInfo; }

}  // namespace dsp::records
