// Built-in record of the de-esser.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Each row gives key, unit, description, minimum, maximum and default, in that order: freq runs
// from 2000 to 12000 Hz and starts at 6000.
constexpr ParamSpec kDeesserParams[] = {
    {"freq", "Hz", "split frequency", 2000, 12000, 6000},
    {"threshold_db", "dB", "sibilance threshold", -60, 0, -30},
    {"amount_db", "dB", "maximum reduction", 0, 24, 8},
};

constexpr BuiltinInfo kDeesserInfo{
    .id = "deesser",
    .name = "De-esser",
    .help = "Split-band de-esser: compresses only the band above `freq` when sibilance crosses the threshold.",
    .params = kDeesserParams,
};

}  // namespace

// Returns a constant with static storage, so the pointer handed out by builtin_info stays valid.
const BuiltinInfo& deesser() { return kDeesserInfo; }

}  // namespace dsp::records
