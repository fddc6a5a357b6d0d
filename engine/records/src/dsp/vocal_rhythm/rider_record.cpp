// Built-in record of the vocal rider.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Control rows for riding a voice toward a target level. With the defaults, a word at -30 dBFS is
// 12 dB short of -18 but gains at most 6, reaching -24, while one at -15 needs just 3 dB of cut.
// Input under the -50 gate gets no boost, however far it is from the target.
constexpr ParamSpec kRiderParams[] = {
    {"target_db", "dB",
     "the level the voice is ridden toward (RMS dBFS; about where it sits in the mix before compression)", -40, -6,
     -18},
    {"range_db", "dB", "the most it will boost or cut", 0, 18, 6},
    {"speed_ms", "ms", "how quickly it rides: 50-150 follows words, 200-400 follows phrases, 1000+ only slow drifts",
     20, 2000, 250},
    {"gate_db", "dB", "below this the input is breath, noise or silence: never boosted", -80, -20, -50},
    {"output_db", "dB", "output trim", -12, 12, 0},
    {"voice_only", "bool", "measure through an 80 Hz high-pass so rumble and pops do not count", 0, 1, 1},
};

// range_db limits boost and cut alike, so one setting bounds both directions.
constexpr BuiltinInfo kRiderInfo{
    .id = "rider",
    .name = "Vocal Rider",
    .help =
        "Rides the vocal's gain toward a target level in real time, before compression, like an engineer riding the "
        "fader: quiet words come up, loud ones come down, at most range_db either way, at speed_ms. Breaths and "
        "silence (below gate_db) are never boosted. No latency. Put it before the compressor.",
    .params = kRiderParams,
};

}  // namespace

// The record is a compile-time constant, so this works even during static initialization.
const BuiltinInfo& rider() { return kRiderInfo; }

}  // namespace dsp::records
