// Built-in record of the distortion, the rack's distortion unit as an effect of its own.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"type", "enum",
     "0 soft (tape), 1 tube, 2 hard clip, 3 fuzz, 4 fold, 5 bitcrush, 6 diode, 7 sine fold, 8 downsample, 9 asymmetric",
     0, 9, 1},
    {"drive_db", "dB", "drive; the output is level-compensated", 0, 36, 12},
    {"tone_hz", "Hz", "low-pass after the shaper", 500, 20000, 20000},
    {"mix", "", "dry/wet", 0, 1, 1},
    {"pre_hz", "Hz", "high-pass before the shaper", 20, 2000, 20},
    {"dynamics", "", "1 = output follows the input's level, so drive changes tone and not loudness", 0, 1, 0},
};

constexpr BuiltinInfo kInfo{
    "distortion",
    "Distortion",
    "Ten distortion curves (tape, tube, clip, fuzz, fold, bitcrush, diode, sine fold, downsample, asymmetric) with a "
    "high-pass before and a low-pass after, and a mode that keeps the dynamics.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& distortion() { return kInfo; }

}  // namespace dsp::records
