// Built-in record of the distortion, the rack's distortion unit as an effect of its own.
#include "dsp/nimb/rack_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Offers the rack's distortion rows under short keys, in a constant record returned by
// distortion(). The third argument of rack_row replaces only the named fields: type gets its own
// help text and a default of 1, the tube curve, while drive_db passes no replacements.
constexpr ParamSpec kDistortionParams[] = {
    nimb::rack_row("fx_dist_type", "type",
                   {.help = "0 soft (tape), 1 tube, 2 hard clip, 3 fuzz, 4 fold, 5 bitcrush, 6 diode, 7 sine fold, "
                            "8 downsample, 9 asymmetric",
                    .def = 1}),
    nimb::rack_row("fx_dist_drive_db", "drive_db"),
    nimb::rack_row("fx_dist_tone_hz", "tone_hz"),
    nimb::rack_row("fx_dist_mix", "mix"),
    nimb::rack_row("fx_dist_pre_hz", "pre_hz", {.help = "high-pass before the shaper"}),
    nimb::rack_row("fx_dist_dynamics", "dynamics", {.help =
        "1 = output follows the input's level, so drive changes tone and not loudness"}),
};

// The ten curves named here are the values 0 to 9 of type, so a new curve means editing both
// texts.
constexpr BuiltinInfo kDistortionInfo{
    .id = "distortion",
    .name = "Distortion",
    .help =
        "Ten distortion curves (tape, tube, clip, fuzz, fold, bitcrush, diode, sine fold, downsample, asymmetric) "
        "with a high-pass before and a low-pass after, and a mode that keeps the dynamics.",
    .params = kDistortionParams,
};

}  // namespace

const BuiltinInfo& distortion() { return kDistortionInfo; }

}  // namespace dsp::records
