// Built-in record of the algorithmic reverb.
#include "dsp/records.h"
#include "dsp/rows/reverb_rows.h"

namespace dsp::records {
namespace {

// Describes the reverb as constant data. Ranges and defaults come from the included rows header,
// while the algorithm numbers and the 100 s limit quoted in the help are plain text and have to be
// kept in step by hand.
constexpr BuiltinInfo kReverbInfo{
    .id = "reverb",
    .name = "Reverb",
    .help =
        "Algorithmic reverb: algo 1 plate (vocals, snares), 2 hall (big and smooth), 3 room (tight, drums), 4 chamber "
        "(dense and warm), 5 space (huge, slowly evolving tails up to 100 s, for pads and ambient washes), 0 classic "
        "(the original). decay_s is the time to fall 60 dB; size sets the room's dimensions; predelay_ms (or "
        "predelay_sync in beats) keeps the dry sound clear; damping darkens the tail over time, high_cut/low_cut "
        "shape it; mod_depth/mod_rate keep long tails moving; early balances reflections against the tail; duck lets "
        "it bloom in the gaps.",
    .params = rows::kReverbParams,
};

}  // namespace

// Hands out the one static record by reference, so callers have nothing to free.
const BuiltinInfo& reverb() { return kReverbInfo; }

}  // namespace dsp::records
