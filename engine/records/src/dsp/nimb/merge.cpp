// Key suggestions and the parameter merge of the flagship synthesizer.
#include "dsp/nimb/merge.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "dsp/param_merge.h"

namespace dsp::nimb {
namespace {

// Matches loosely typed keys to rows, decodes modulation destinations and applies partial edits to
// a sparse parameter map. merge passes similar on as its source of suggestions, and similar uses
// key to bring the text and the row names to one form before comparing them. The limit here holds
// for both passes of similar.
constexpr std::size_t kMaxSuggestions = 24;

std::string_view first_part(std::string_view text) { return text.substr(0, text.find('_')); }

}  // namespace

std::string key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char lower = core::ascii_lower(c);
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) out.push_back(lower);
    }
    return out;
}

std::vector<std::string_view> similar(std::string_view text) {
    std::vector<std::string_view> out;
    const std::string needle = key(text);
    // An empty needle would be found in every name, so text without letters or digits skips this
    // pass.
    if (!needle.empty()) {
        for (const ParamSpec& row : rows()) {
            if (out.size() == kMaxSuggestions) return out;
            if (key(row.name).find(needle) != std::string::npos) out.push_back(row.name);
        }
    }
    if (!out.empty()) return out;

    // Nothing shares the letters: offer the family the text's first part names, without the LFO step rows.
    const std::string_view prefix = first_part(text);
    // filter1_freq matches no row above, but its first part, filter1, brings up that filter's
    // eight rows. Parts of one or two characters are not searched.
    if (prefix.size() < 3) return out;
    for (const ParamSpec& row : rows()) {
        if (out.size() == kMaxSuggestions) break;
        if (row.name.starts_with(prefix) && first_part(row.name) == prefix &&
            row.name.find("_s1") == std::string_view::npos) {
            out.push_back(row.name);
        }
    }
    return out;
}

std::optional<std::size_t> dest_param(double value) noexcept {
    // NaN would slip past both range comparisons below and then be cast to an index.
    if (!std::isfinite(value)) return std::nullopt;
    // 0.5 becomes 1, the first destination; 0.4 becomes 0, which selects none.
    const double i = std::round(value);
    if (i < 1 || i > double(kNumDests)) return std::nullopt;
    return dests()[std::size_t(i) - 1];
}

core::Status merge(ParamMap& params, const ParamMap& patch) {
    static const MergeRows kRows{
        "Nimb",
        "osc1-3_*, sub_*, noise_*, filter1-2_*, env1-4_*, lfo1-4_*, mod1-32_*, macro1-4, fx_<unit>_*",
        rows(),
        index,
        similar,
        [](std::size_t row) { return kind(row) == Kind::continuous; },
    };
    return merge_edits(patch, kRows, [&](std::size_t row, const std::string& name, double v) {
        if (kind(row) == Kind::enumerated) {
            // A row's maximum may lie beyond its last name, so with ten names 12 becomes 9. This
            // comes before the default test, which must see the value that would be stored.
            if (const auto names = enum_names(row)) v = std::min(v, double(names->size() - 1));
        }
        if (v == rows()[row].def) {
            params.erase(name);
        } else {
            params.insert_or_assign(name, v);
        }
    });
}

}  // namespace dsp::nimb
