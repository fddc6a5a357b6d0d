// Built-in record of the frequency shifter, the rack's shifter unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kShifterParams[] = {
    nimb::rack_row("fx_shifter_hz", "shift_hz", {.help =
        "shift every partial by this many Hz (not a pitch shift). Small values = endless phasing"}),
    nimb::rack_row("fx_shifter_mode", "mode", {.help = "0 frequency shift, 1 ring modulator"}),
    nimb::rack_row("fx_shifter_feedback", "feedback", {.help = "feedback"}),
    nimb::rack_row("fx_shifter_spread", "spread"),
    nimb::rack_row("fx_shifter_mix", "mix"),
};

constexpr BuiltinInfo kShifterInfo{
    .id = "shifter",
    .name = "Frequency Shifter",
    .help =
        "Frequency shifter / ring modulator. A few Hz gives endless barber-pole phasing; hundreds make metallic, "
        "inharmonic tones.",
    .params = kShifterParams,
};

}  // namespace

const BuiltinInfo& shifter() { return kShifterInfo; }

}  // namespace dsp::records
