// Built-in record of the tremolo / auto-pan.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Describes the tremolo as constant data, with no audio handled here. tremolo() returns one shared
// record that carries the table below, whose rows list key, unit, help text, minimum, maximum and
// default in that order. The defaults give a free-running 4 Hz sine.
constexpr ParamSpec kTremoloParams[] = {
    {"rate_hz", "Hz", "speed when sync is 0", 0.05, 20, 4},
    {"sync", "beats", "cycle locked to the song in beats (0.5 = 1/8, 0.25 = 1/16); 0 = free", 0, 16, 0},
    {"depth", "", "how far the level dips; 1 = all the way to silence", 0, 1, 0.6},
    {"shape", "enum", "0 sine, 1 triangle, 2 square (choppy), 3 saw (falling)", 0, 3, 0},
    {"phase", "deg", "right channel's offset; 0 = tremolo, 180 = auto-pan", 0, 180, 0},
    {"smooth_ms", "ms", "rounds the corners of the square and saw so they do not click", 0, 20, 2},
    {"mix", "", "dry/wet", 0, 1, 1},
};

// sync counts beats, so the 1/16 in the help is sync 0.25, or 125 ms a cycle at 120 beats per
// minute.
constexpr BuiltinInfo kTremoloInfo{
    .id = "tremolo",
    .name = "Tremolo / Auto-pan",
    .help =
        "Level modulation: free (rate_hz) or locked to the song (sync in beats), sine/triangle/square/saw. phase "
        "offsets the right side; 180 makes it an auto-pan. Square at 1/16 chops a pad into a rhythm.",
    .params = kTremoloParams,
};

}  // namespace

const BuiltinInfo& tremolo() { return kTremoloInfo; }

}  // namespace dsp::records
