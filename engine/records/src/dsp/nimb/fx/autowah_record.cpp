// Built-in record of the auto-wah, the rack's wah unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Builds the auto-wah's table from the rack's fx_wah_ rows, so no range is written a second time
// here. rack_row takes the rack key and the shorter key used by this effect; the braces replace
// single fields, such as the unit of range. The array is constexpr, so this happens at compile
// time, and autowah() just returns the finished record.
constexpr ParamSpec kAutowahParams[] = {
    nimb::rack_row("fx_wah_low_hz", "low_hz"),
    nimb::rack_row("fx_wah_range", "range", {.unit = "oct."}),
    nimb::rack_row("fx_wah_sensitivity", "sensitivity"),
    nimb::rack_row("fx_wah_res", "res"),
    nimb::rack_row("fx_wah_direction", "direction", {.help = "0 up (opens when you play hard), 1 down"}),
    nimb::rack_row("fx_wah_type", "type", {.help = "0 band-pass (classic wah), 1 low-pass (keeps the low end)"}),
    nimb::rack_row("fx_wah_speed_ms", "speed_ms"),
    nimb::rack_row("fx_wah_mix", "mix"),
};

constexpr BuiltinInfo kAutowahInfo{
    .id = "autowah",
    .name = "Auto-Wah",
    .help =
        "Envelope-following wah: the harder you play, the further the filter opens (or closes). For guitar, clav, "
        "bass and keys.",
    .params = kAutowahParams,
};

}  // namespace

const BuiltinInfo& autowah() { return kAutowahInfo; }

}  // namespace dsp::records
