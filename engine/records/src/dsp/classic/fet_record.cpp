// Built-in record of the FET compressor.
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Rows end with minimum, maximum and default. The attack is in microseconds, so its default of 200
// is 0.2 ms, while the release is in milliseconds. The ratio's range runs from 4 to 20 without
// gaps; the restriction to four values is left to the snap function, not to these bounds.
constexpr ParamSpec kFetParams[] = {
    {"input_db", "dB", "drive into the fixed threshold: more input means more compression and more colour", -12, 36, 6},
    {"output_db", "dB", "output level after compression", -36, 12, 0},
    {"attack_us", "us",
     "attack in microseconds: 20 grabs the very front of a transient, 800 lets some snap through", 20, 800, 200},
    {"release_ms", "ms", "release: 50 ms is the fast, breathing setting, 1100 ms the smooth one", 50, 1100, 250},
    {"ratio", ":1", "4, 8, 12 or 20 (snaps to the nearest)", 4, 20, 4},
    {"all", "bool",
     "all ratios at once: harder than 20:1 with an odd knee that over-compresses loud hits, slower attack, faster "
     "release, more distortion and pumping (drum smash)", 0, 1, 0},
    {"mix", "", "dry/wet; below 1 is parallel compression", 0, 1, 1},
};

// Passes the id "fet" along with the key, since classic::snap serves several records and needs to
// know which one is asking.
double snap_fet(std::string_view key, double value) noexcept { return classic::snap("fet", key, value); }

constexpr BuiltinInfo kFetInfo{
    .id = "fet",
    .name = "FET Compressor",
    .help =
        "Fast, aggressive character compressor: the first compressor in a vocal chain to catch peaks, and the one "
        "that smashes drums. Turn `input_db` up to drive it into its fixed threshold (more input = more compression "
        "and more colour), bring `output_db` down to match. Attack in microseconds (20-800), release 50-1100 ms, "
        "ratio 4/8/12/20, and `all` for every ratio at once (over-compression, distortion and pumping; use it in "
        "parallel with mix 0.3-0.5). Harmonic colour rises with gain reduction.",
    .params = kFetParams,
    .snap = snap_fet,
};

}  // namespace

// The record is a static constant, so its reference stays valid after the call.
const BuiltinInfo& fet() { return kFetInfo; }

}  // namespace dsp::records
