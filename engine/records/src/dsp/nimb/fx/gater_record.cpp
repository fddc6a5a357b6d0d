// Built-in record of the pattern gate, the rack's gate unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Presents the rack's gate rows as a separate effect, with short keys and longer help, through the
// record that gater() returns. In the rate list d means dotted and t triplet: at 120 beats per
// minute 1/8 lasts 250 ms, 1/8d 375 ms and 1/8t about 167 ms. The numbers match the order of the
// synth LFO's sync list.
constexpr ParamSpec kGaterParams[] = {
    nimb::rack_row("fx_gate_rate", "rate", {.help =
        "cycle length: 1 = 4 bars, 2 = 2 bars, 3 = 1 bar, 4 = 1/2, 5 = 1/2t, 6 = 1/4d, 7 = 1/4, 8 = 1/4t, 9 = 1/8d, "
        "10 = 1/8, 11 = 1/8t, 12 = 1/16d, 13 = 1/16, 14 = 1/16t, 15 = 1/32"}),
    nimb::rack_row("fx_gate_pattern", "pattern", {.help =
        "16-step pattern: 0 eighths, 1 sixteenths, 2 offbeat, 3 gallop, 4 tresillo, 5 syncopated, 6 broken, "
        "7 rolling"}),
    nimb::rack_row("fx_gate_depth", "depth"),
    nimb::rack_row("fx_gate_smooth", "smooth"),
    nimb::rack_row("fx_gate_mix", "mix"),
};

constexpr BuiltinInfo kGaterInfo{
    .id = "gater",
    .name = "Gater",
    .help =
        "Tempo-synced gate with eight 16-step patterns: turns a held chord or pad into a rhythm. Follows the song "
        "position.",
    .params = kGaterParams,
};

}  // namespace

const BuiltinInfo& gater() { return kGaterInfo; }

}  // namespace dsp::records
