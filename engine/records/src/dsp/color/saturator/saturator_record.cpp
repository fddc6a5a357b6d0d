// Built-in record of the saturator.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// `drive_db` and `punish` add up, so the most drive is 36 + 18 = 54 dB, a gain of about 500, while
// the default 6 dB is about 2. `oversample` holds an index and not the factor: 0 means 2x and 1
// means 4x. The two cut filters start at the open ends of their ranges, 20000 Hz and 20 Hz.
constexpr ParamSpec kSaturatorParams[] = {
    {"drive_db", "dB", "input drive into the curve", 0, 36, 6},
    {"mode", "enum",
     "0 soft, 1 warm, 2 hard clip, 3 fuzz, 4 tube preamp, 5 console, 6 tape, 7 pentode, 8 transistor", 0, 8, 4},
    {"tone_hz", "Hz", "high cut on the saturated signal", 500, 20000, 20000},
    {"mix", "", "dry/wet (parallel saturation below 1)", 0, 1, 1},
    {"output_db", "dB", "output trim", -24, 12, 0},
    {"tilt_db", "dB", "tone tilt around 700 Hz on the saturated signal: negative darker, positive brighter", -6, 6, 0},
    {"low_cut_hz", "Hz", "low cut on the saturated signal; 20 = off", 20, 1000, 20},
    {"punish", "bool", "18 dB of extra drive, for crushed and destroyed sounds", 0, 1, 0},
    {"auto_gain", "bool", "keep the output about as loud as the input whatever the drive", 0, 1, 1},
    {"oversample", "enum", "0 = 2x, 1 = 4x (cleaner top end on hard modes, more CPU)", 0, 1, 0},
};

// The mode numbers stand both here and in the `mode` row, with 8 as the upper bound for nine
// modes, so a new mode touches all three places. No `snap` function is set, unlike in the opto
// record, so this record does not itself turn a value between two modes into a step.
constexpr BuiltinInfo kSaturatorInfo{
    .id = "saturator",
    .name = "Saturator",
    .help =
        "Saturation and distortion with nine characters (mode): 0 soft (smooth, the original tape curve), 1 warm "
        "(asymmetric, the original tube curve), 2 hard clip, 3 fuzz, 4 tube preamp (even harmonics, rounds the top), "
        "5 console (transformer weight, the lows saturate first), 6 tape (soft top, head bump, glues), 7 pentode "
        "(aggressive, bites), 8 transistor (hard, buzzy fuzz). drive_db pushes into the curve; punish adds 18 dB more "
        "for destruction. After the curve: tilt_db (dark to bright), low_cut_hz and tone_hz (high cut). mix below 1 "
        "for parallel saturation. auto_gain keeps the loudness about the same as drive changes, so judge the colour, "
        "not the volume. Oversampled 2x (oversample 0) or 4x (oversample 1).",
    .params = kSaturatorParams,
};

}  // namespace

const BuiltinInfo& saturator() { return kSaturatorInfo; }

}  // namespace dsp::records
