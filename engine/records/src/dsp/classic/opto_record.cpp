// Built-in record of the opto compressor.
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The three numbers that close each row are the minimum, the maximum and the default.
// `peak_reduction` starts at 0.4, not 0, so the default settings already compress.
constexpr ParamSpec kOptoParams[] = {
    {"peak_reduction", "", "how hard the light cell is driven; the only compression control (0 = none)", 0, 1, 0.4},
    {"gain_db", "dB", "make-up gain", -12, 30, 0},
    {"limit", "bool", "0 compress (gentle ratio, wide knee), 1 limit (higher ratio, firmer knee)", 0, 1, 0},
    {"warmth", "", "tube colour of the output stage, mostly even harmonics: 0 clean, 1 obvious", 0, 1, 0.3},
    {"mix", "", "dry/wet", 0, 1, 1},
};

// Fixes the plug-in id so that the function has the two-argument form the record's `snap` field
// takes. The id must be spelled as `classic::snap` compares it, because an unknown id returns the
// value unchanged. For `limit`, 0.7 becomes 1 and 0.49 or NaN becomes 0.
double snap_opto(std::string_view key, double value) noexcept { return classic::snap("opto", key, value); }

constexpr BuiltinInfo kOptoInfo{
    .id = "opto",
    .name = "Opto Compressor",
    .help =
        "Slow, smooth, program-dependent leveller (light-dependent cell): about 10 ms attack, then a fast ~60 ms "
        "release of half the reduction and a slow 1-5 s tail that gets longer the longer and harder it was working. "
        "One control does the work: `peak_reduction`; `gain_db` makes it back up. `limit` 1 for a firmer ratio. Put "
        "it after a fast compressor to level a vocal or bass; `warmth` adds subtle tube colour.",
    .params = kOptoParams,
    .snap = snap_opto,
};

}  // namespace

const BuiltinInfo& opto() { return kOptoInfo; }

}  // namespace dsp::records
