// Built-in record of the pitch corrector.
#include "dsp/records.h"
#include "dsp/rows/tune_rows.h"

namespace dsp::records {
namespace {

// Static description of the pitch corrector, built around rows defined in the included header. The
// help refers to controls by name, such as speed_ms and tolerance, so renaming a row means editing
// this text too. Adjacent string literals join with nothing between them, hence the space before
// each closing quote that continues.
constexpr BuiltinInfo kTuneInfo{
    .id = "tune",
    .name = "Vocal Tune",
    .help =
        "Real-time pitch correction for a lead vocal or any monophonic line, to sing through while tracking or to "
        "leave on in the mix. Finds the sung note, moves it to the nearest note of the key (follows the project key "
        "unless told otherwise) at speed_ms, and keeps the formants so the voice does not change character. Breaths, "
        "consonants and anything within `tolerance` pass untouched. mode live adds no latency; mode mix looks ahead "
        "10-20 ms for cleaner note starts. hard_tune is the robotic stepped effect. key, scale, mode, voice and the "
        "note_* switches can be set by name. Put it first in the chain, before compression. Use vocal_tune to set it "
        "up in one step; for fixing individual notes of a recorded take use audio_tune instead.",
    .params = rows::kTuneParams,
};

}  // namespace

// Gives other files access to the record, which itself has internal linkage.
const BuiltinInfo& tune() { return kTuneInfo; }

}  // namespace dsp::records
