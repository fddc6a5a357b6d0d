/*
 * Translates old names and parameter sets of the synthesizer into present ones. The two name
 * functions share one case-blind comparison and return new strings, while the parameter upgrade
 * edits the caller's map in place.
 */
#include "dsp/sorva/legacy.h"

#include <array>
#include <cstddef>

#include "core/text.h"

namespace dsp::sorva::legacy {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, whatever the locale; bytes outside that range must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string preset_name(std::string_view name) {
    const std::string_view trimmed = core::trim(name);
    if (equals_ignoring_ascii_case(trimmed, "Sorva Organ")) return "Hearth Organ";
    if (equals_ignoring_ascii_case(trimmed, "Clavinet Bite")) return "Clav Bite";
    return std::string(name);
}

std::string canonical_ty(std::string_view ty) {
    if (equals_ignoring_ascii_case(ty, "floomar")) return "sorva";
    return std::string(ty);
}

void upgrade_user_params(ParamMap& params) {
    static constexpr std::array<std::string_view, 3> kOctaves = {"osc1_octave", "osc2_octave", "osc3_octave"};
    // The value is a position in the footage list 32, 16, 8, 4, 2, so 1 selects 16. Existing keys
    // are skipped, which makes a second run harmless.
    for (std::string_view key : kOctaves) {
        if (params.find(key) == params.end()) params.emplace(std::string(key), 1.0);
    }
}

}  // namespace dsp::sorva::legacy
