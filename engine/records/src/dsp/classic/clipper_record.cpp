// Built-in record of the clipper.
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Rows end with minimum, maximum and default. The ceiling applies before the output trim, so a
// ceiling of -1 dB with output_db at 6 can still give peaks of 5 dB. The switch delta is a number
// from 0 to 1, like the other rows.
constexpr ParamSpec kClipperParams[] = {
    {"input_db", "dB", "drive into the clipper", -12, 24, 0},
    {"ceiling_db", "dB", "nothing comes out above this (before the output trim)", -24, 0, -1},
    {"shape", "", "0 hard clip, up to 1 soft: the width of the knee below the ceiling", 0, 1, 0.3},
    {"output_db", "dB", "output trim after clipping", -24, 6, 0},
    {"delta", "bool", "hear only what is being clipped off (input minus output), to set the drive by ear", 0, 1, 0},
};

// Supplies the clipper's name to the shared snap function, so that the record can hold a function
// taking only key and value.
double snap_clipper(std::string_view key, double value) noexcept { return classic::snap("clipper", key, value); }

constexpr BuiltinInfo kClipperInfo{
    .id = "clipper",
    .name = "Clipper",
    .help =
        "4x oversampled soft/hard clipper with a ceiling that is never exceeded. Shaves peaks off drums, 808s or a "
        "whole mix before the limiter so the limiter works less. `input_db` drives it, `shape` 0 hard to 1 soft, "
        "`delta` 1 plays only what is being clipped off. 48 samples of latency (1 ms at 48 kHz, compensated).",
    .params = kClipperParams,
    .snap = snap_clipper,
};

}  // namespace

const BuiltinInfo& clipper() { return kClipperInfo; }

}  // namespace dsp::records
