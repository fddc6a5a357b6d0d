// Merging a partial parameter map into the mono/duo synthesizer's full one, with suggestions for unknown keys.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/params.h"

namespace dsp::sorva {
namespace {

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
    if (prefix.empty()) return found;
    for (const ParamSpec& row : rows()) {
        if (found.size() == kMaxSuggestions) break;
        if (row.name.starts_with(prefix) && !row.name.starts_with("seq_s")) found.push_back(row.name);
    }
    return found;
}

core::Status merge(ParamMap& params, const ParamMap& patch) {
    for (const auto& [name, value] : patch) {
        const std::optional<std::size_t> row = index(name);
        if (!row) {
            const std::vector<std::string_view> close = similar(name);
            if (close.empty()) {
                return core::error(fmt::format(
                    "Sorva has no parameter '{}'. Sections: osc1-3_*, osc2_sync, osc3_lfo, sub_*, noise_type, mix_*, "
                    "feedback, cutoff, resonance, slope, drive, keytrack, env_amount, fenv_*, aenv_*, lfo1-2_*, "
                    "mod1-6_*, glide_*, voicing, arp_*, seq_*, out_drive, delay_*, spring_*",
                    name));
            }
            return core::error(fmt::format("Sorva has no parameter '{}'. Close: {}", name, fmt::join(close, ", ")));
        }
        if (!std::isfinite(value)) return core::error(fmt::format("{} must be a finite number", name));
        const ParamSpec& spec = rows()[*row];
        double v = std::clamp(value, spec.min, spec.max);
        if (kind(*row) != Kind::continuous) v = std::round(v);  // halves away from zero
        params.insert_or_assign(std::string(spec.name), v);
    }
    return core::Ok{};
}

}  // namespace dsp::sorva
