// Built-in record of the bass enhancer.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Each row ends with minimum, maximum and default. With `freq` at 100, a 50 Hz note lies below the
// crossover, and the multiples named in the help text fall at 100, 150 and 200 Hz. `bass_db`
// reaches 24 dB down but only 6 dB up, which suits its use as a way to save headroom.
constexpr ParamSpec kBassenhParams[] = {
    {"freq", "Hz", "crossover: harmonics are generated from everything below it", 40, 250, 100},
    {"harmonics", "", "amount of generated harmonics", 0, 1, 0.5},
    {"bass_db", "dB", "level of the original band below freq", -24, 6, 0},
    {"output_db", "dB", "output level", -12, 12, 0},
};

constexpr BuiltinInfo kBassenhInfo{
    .id = "bassenh",
    .name = "Bass Enhancer",
    .help =
        "Psychoacoustic bass: makes kick and bass audible on phones, laptops and small speakers without adding sub "
        "energy. freq is the crossover: the band below it is used to generate harmonics (2x, 3x, 4x the note) that "
        "the ear hears as the missing low note. harmonics sets how much of them; bass_db sets the level of the "
        "original low band (turn it down to save headroom while keeping the perceived bass). Use on a kick, 808 or "
        "bass track, or gently on the mix bus.",
    .params = kBassenhParams,
};

}  // namespace

const BuiltinInfo& bassenh() { return kBassenhInfo; }

}  // namespace dsp::records
