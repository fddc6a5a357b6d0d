// Built-in record of the bus compressor.
#include "dsp/rows/buscomp_rows.h"
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Fixes the first argument of classic::snap, because the record's snap field takes a plain
// function of key and value. The literal must stay the same as the record's id below.
double snap_buscomp(std::string_view key, double value) noexcept { return classic::snap("buscomp", key, value); }

constexpr BuiltinInfo kBuscompInfo{
    .id = "buscomp",
    .name = "Bus Compressor",
    .help =
        "VCA mix-bus glue compressor, stereo linked and feed-forward. Ratio 2/4/10, attack 0.1/0.3/1/3/10/30 ms, "
        "release 0.1/0.3/0.6/1.2 s or auto_release (fast after hits, slow under sustained compression). For 1-3 dB of "
        "glue on a mix or drum bus, or slammed in parallel (mix < 1). sc_hpf_hz keeps the low end from pumping it. "
        "Takes a sidechain key (its Sidechain input, heard while sc_external is on).",
    .params = rows::kBuscompParams,
    .sidechain = SidechainPort::switchable,
    .snap = snap_buscomp,
};

}  // namespace

// Returns a reference to the constant above, which lives as long as the program, so callers may
// keep its address.
const BuiltinInfo& buscomp() { return kBuscompInfo; }

}  // namespace dsp::records
