// Built-in record of the shimmer reverb, the rack's shimmer unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Maps the rack's shimmer rows to the keys of a standalone reverb, and shimmer() returns them in
// one constant record. Most keys just lose their prefix, but fx_shimmer_amount becomes shimmer.
// The pitch values are labels and not a rising scale: 2 is two octaves up while 3 is an octave
// down.
constexpr ParamSpec kShimmerParams[] = {
    nimb::rack_row("fx_shimmer_decay_s", "decay_s"),
    nimb::rack_row("fx_shimmer_size", "size"),
    nimb::rack_row("fx_shimmer_damping", "damping"),
    nimb::rack_row("fx_shimmer_amount", "shimmer"),
    nimb::rack_row("fx_shimmer_pitch", "pitch", {.help = "0 octave up, 1 fifth up, 2 two octaves up, 3 octave down"}),
    nimb::rack_row("fx_shimmer_mod", "mod"),
    nimb::rack_row("fx_shimmer_freeze", "freeze", {.help = "hold the current tail and stop taking new sound"}),
    nimb::rack_row("fx_shimmer_predelay_ms", "predelay_ms"),
    nimb::rack_row("fx_shimmer_low_cut", "low_cut"),
    nimb::rack_row("fx_shimmer_mix", "mix", {.help = "dry/wet (use 1.0 on a bus)"}),
};

constexpr BuiltinInfo kShimmerInfo{
    .id = "shimmer",
    .name = "Shimmer Reverb",
    .help =
        "Long, lush reverb (up to 40 s) with a pitch-shifted halo fed back into the tail, and freeze. For huge pads, "
        "vocals throws and cinematic space.",
    .params = kShimmerParams,
};

}  // namespace

const BuiltinInfo& shimmer() { return kShimmerInfo; }

}  // namespace dsp::records
