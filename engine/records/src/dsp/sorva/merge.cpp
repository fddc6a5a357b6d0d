// Merging a partial parameter map into the mono/duo synthesizer's full one, with suggestions for unknown keys.
#include "core/text.h"
#include "dsp/param_merge.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/params.h"

namespace dsp::sorva {
namespace {

// Applies a partial parameter map to a full one and finds likely row names for a key that matches
// none. The merge hands the row table, the exact lookup and the suggestion search to the shared
// merge routine, then stores each accepted value under the row's own key.
constexpr std::size_t kMaxSuggestions = 16;

std::string without_underscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '_') out += c;
    }
    return out;
}

}  // namespace

// For example, "LFO1 Rate!" becomes "lfo1rate".
std::string key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        c = core::ascii_lower(c);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
        if (keep) out += c;
    }
    return out;
}

// "lfo1 rate" finds lfo1_rate in the first pass, since both reduce to "lfo1rate". "osc2_pitch" is
// contained in no key, so the second pass offers the rows that begin with "osc2".
std::vector<std::string_view> similar(std::string_view text) {
    std::vector<std::string_view> found;
    const std::string wanted = without_underscores(key(text));
    if (!wanted.empty()) {
        for (const ParamSpec& row : rows()) {
            if (found.size() == kMaxSuggestions) break;
            if (without_underscores(row.name).find(wanted) != std::string::npos) found.push_back(row.name);
        }
    }
    if (!found.empty()) return found;
    // Nothing contains it: offer the family the text seems to name, without the 80 step rows.
    const std::string_view prefix = text.substr(0, text.find('_'));
    // Every key starts with an empty prefix, so without this exit a text such as "_x" would be
    // answered with the first 16 rows.
    if (prefix.empty()) return found;
    for (const ParamSpec& row : rows()) {
        if (found.size() == kMaxSuggestions) break;
        if (row.name.starts_with(prefix) && !row.name.starts_with("seq_s")) found.push_back(row.name);
    }
    return found;
}

core::Status merge(ParamMap& params, const ParamMap& patch) {
    static const MergeRows kRows{
        "Sorva",
        "osc1-3_*, osc2_sync, osc3_lfo, sub_*, noise_type, mix_*, feedback, cutoff, resonance, slope, drive, "
        "keytrack, env_amount, fenv_*, aenv_*, lfo1-2_*, mod1-6_*, glide_*, voicing, arp_*, seq_*, out_drive, "
        "delay_*, spring_*",
        rows(),
        index,
        similar,
        [](std::size_t row) { return kind(row) == Kind::continuous; },
    };
    // The key stored is the table's own text for the row, and an entry already in the map is
    // overwritten.
    return merge_edits(patch, kRows, [&](std::size_t row, const std::string&, double v) {
        params.insert_or_assign(std::string(rows()[row].name), v);
    });
}

}  // namespace dsp::sorva
