// Built-in record of the three-band squash, the rack's three-band compressor unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kOttParams[] = {
    nimb::rack_row("fx_comp_amount", "amount", {.help = "depth of both the downward and the upward compression"}),
    nimb::rack_row("fx_comp_attack_ms", "attack_ms", {.help = "attack (the low band is slower, the high band faster)"}),
    nimb::rack_row("fx_comp_release_ms", "release_ms"),
    nimb::rack_row("fx_comp_makeup_db", "makeup_db", {.help = "output gain"}),
    nimb::rack_row("fx_comp_mix", "mix"),
};

constexpr BuiltinInfo kOttInfo{
    .id = "ott",
    .name = "Multiband Squash",
    .help =
        "Three-band upward and downward compression: squeezes the loud parts and lifts quiet detail, the hyped, "
        "aggressive sound used on basses, leads and drum buses. One amount knob.",
    .params = kOttParams,
};

}  // namespace

const BuiltinInfo& ott() { return kOttInfo; }

}  // namespace dsp::records
