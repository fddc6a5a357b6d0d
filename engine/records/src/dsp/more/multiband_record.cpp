// Built-in record of the multiband compressor.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Declares the compressor's two crossovers, three rows for each of the three bands and a shared
// attack and release, and exposes them through multiband(). The crossover ranges do not overlap:
// low_freq ends at 500 Hz and high_freq starts at 800, so values within range leave a mid band
// between them.
constexpr ParamSpec kMultibandParams[] = {
    {"low_freq", "Hz", "low/mid crossover", 40, 500, 150},
    {"high_freq", "Hz", "mid/high crossover", 800, 10000, 3000},
    {"low_threshold_db", "dB", "low band threshold", -60, 0, -20},
    {"low_ratio", ":1", "low band ratio", 1, 10, 2},
    {"low_gain_db", "dB", "low band output gain", -12, 12, 0},
    {"mid_threshold_db", "dB", "mid band threshold", -60, 0, -20},
    {"mid_ratio", ":1", "mid band ratio", 1, 10, 2},
    {"mid_gain_db", "dB", "mid band output gain", -12, 12, 0},
    {"high_threshold_db", "dB", "high band threshold", -60, 0, -20},
    {"high_ratio", ":1", "high band ratio", 1, 10, 2},
    {"high_gain_db", "dB", "high band output gain", -12, 12, 0},
    {"attack_ms", "ms", "attack (all bands)", 0.5, 200, 15},
    {"release_ms", "ms", "release (all bands)", 20, 1000, 150},
};

// switchable declares the key input that the help describes; sc_external itself is not a row of
// the table above.
constexpr BuiltinInfo kMultibandInfo{
    .id = "multiband",
    .name = "Multiband Compressor",
    .help =
        "Three-band compressor (crossovers at low_freq and high_freq). For controlling low end on a bass or the mix "
        "bus, taming harsh upper mids only when they jump out, or gluing a master. Takes a sidechain key "
        "(its Sidechain input, heard while sc_external is on): each band then follows the same band of the key.",
    .params = kMultibandParams,
    .sidechain = SidechainPort::switchable,
};

}  // namespace

const BuiltinInfo& multiband() { return kMultibandInfo; }

}  // namespace dsp::records
