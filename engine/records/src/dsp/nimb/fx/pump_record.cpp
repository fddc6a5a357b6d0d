// Built-in record of the volume pump, the rack's pump unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Assembles the pump's parameters from the rack's fx_pump_ rows at compile time and publishes them
// through pump(). The rate text is the same as the gater's, so the two have to be edited together
// if the numbering changes.
constexpr ParamSpec kPumpParams[] = {
    nimb::rack_row("fx_pump_rate", "rate", {.help =
        "cycle length: 1 = 4 bars, 2 = 2 bars, 3 = 1 bar, 4 = 1/2, 5 = 1/2t, 6 = 1/4d, 7 = 1/4, 8 = 1/4t, 9 = 1/8d, "
        "10 = 1/8, 11 = 1/8t, 12 = 1/16d, 13 = 1/16, 14 = 1/16t, 15 = 1/32"}),
    nimb::rack_row("fx_pump_shape", "shape", {.help =
        "0 sidechain (duck on the beat), 1 hard duck, 2 swell, 3 reverse, 4 offbeat, 5 chop, 6 tremolo"}),
    nimb::rack_row("fx_pump_depth", "depth"),
    nimb::rack_row("fx_pump_smooth", "smooth"),
    nimb::rack_row("fx_pump_mix", "mix"),
    nimb::rack_row("fx_pump_trigger", "trigger", {.help =
        "0 tempo, 1 sidechain (ducks when its sidechain source plays, e.g. the kick, instead of on the beat)"}),
};

// The sidechain port and the trigger row belong together: the port brings in the key, and trigger
// 1 makes the pump duck from it instead of from the tempo.
constexpr BuiltinInfo kPumpInfo{
    .id = "pump",
    .name = "Pump",
    .help =
        "Tempo-synced volume shaper: sidechain-style ducking on every beat without a sidechain, plus swell, reverse, "
        "offbeat, chop and tremolo shapes. With a sidechain source and trigger 1 it ducks from the real key instead.",
    .params = kPumpParams,
    .sidechain = SidechainPort::switchable,
};

}  // namespace

const BuiltinInfo& pump() { return kPumpInfo; }

}  // namespace dsp::records
