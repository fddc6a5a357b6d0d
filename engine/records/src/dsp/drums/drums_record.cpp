// Built-in record of the drum synthesizer.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The keys of the level rows are also the `level_key` values in `kPads`, so renaming one means
// changing both tables. One row may serve several pads: `snare_db` covers snare, clap and rim, and
// the six rows from `kick_db` to `perc_db` cover 1 + 3 + 2 + 3 + 2 + 1 = 12 pads.
constexpr ParamSpec kDrumsParams[] = {
    {"kit", "enum", "0 Studio, 1 Deep (long low kick), 2 Electro (hard, bright), 3 Dusty (short, dark)", 0, 3, 0},
    {"tune_st", "st", "tune the whole kit", -12, 12, 0},
    {"decay", "", "decay time multiplier: under 1 tighter, over 1 longer", 0.3, 2.5, 1},
    {"tone", "", "darker (-) or brighter (+) noise and cymbals", -1, 1, 0},
    {"drive", "", "saturation on the kit", 0, 1, 0.15},
    {"kick_db", "dB", "kick level", -24, 12, 0},
    {"snare_db", "dB", "snare, clap and rim level", -24, 12, 0},
    {"hats_db", "dB", "closed and open hat level", -24, 12, 0},
    {"toms_db", "dB", "tom level", -24, 12, 0},
    {"cymbals_db", "dB", "crash and ride level", -24, 12, 0},
    {"perc_db", "dB", "perc level", -24, 12, 0},
    {"gain_db", "dB", "output level", -36, 6, -6},
};

// The notes listed are the pads' own ones from `kPads`; `pad_for_note` also accepts neighbours,
// such as 35 for the kick.
constexpr BuiltinInfo kDrumsInfo{
    .id = "drums",
    .name = "Drum Kit",
    .help =
        "Twelve synthesized drum pads on the General MIDI notes: kick 36, rim 37, snare 38, clap 39, low tom 41, "
        "closed hat 42, mid tom 45, open hat 46, high tom 48, crash 49, ride 51, perc 56. kit 0 Studio, 1 Deep, 2 "
        "Electro, 3 Dusty.",
    .params = kDrumsParams,
    .instrument = true,
};

}  // namespace

const BuiltinInfo& drums() { return kDrumsInfo; }

}  // namespace dsp::records
