// Built-in record of the vocal slice instrument.
#include "dsp/rows/pruv_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Designated initializers must keep the field order of BuiltinInfo. Fields left out take its
// defaults: no sidechain port, no snap function, no row model and no legacy id. The help text up
// to its first full stop doubles as the descriptor's description, so that sentence has to make
// sense alone.
constexpr BuiltinInfo kPruvInfo{
    .id = "pruv",
    .name = "Pruv",
    .help =
        "Signature vocal pruv instrument: a vocal (or any recording) cut into slices by sung note, transient or grid, "
        "played from the keyboard. keymap split (default): pads from C2 pick and play a cut, keys from C4 play that "
        "cut as a melody, so one hand swaps cuts while the other plays; slices: every key its own slice; keys: one "
        "cut across the keyboard. Classic repitch with pitch_lock (the key you press is the note you hear). Gate, "
        "one-shot or loop playback, tempo-synced stutter, glide and mono legato, filter with synced wobble, drive, "
        "crush, multiband squash, compressor, delay, reverb. Make one with the pruv command (from a track, a time "
        "range or a file); edit cuts with pruv_slice.",
    .params = rows::kPruvParams,
    .instrument = true,
    .editor = {.panel = Panel::pruv, .preferred = {1280, 800}, .minimum = {900, 560}},
};

}  // namespace

// The record has internal linkage, so other code reaches it through this reference, which stays
// valid for the whole run.
const BuiltinInfo& pruv() { return kPruvInfo; }

}  // namespace dsp::records
