/*
 * Turns scale names and project settings into a key and a scale row, and that pair into a mask
 * over the twelve pitch classes. Text goes through scale_index, which normalises it and looks it
 * up among aliases that hold row numbers of the scale table. The project's choice can reach a tool
 * two ways: resolve_key reads the names directly, while with_project stores them in a map as
 * numbers that project_or_own later reads without parsing or allocating. Nothing is kept between
 * calls.
 */
#include "dsp/tune/scale.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/note_names.h"
#include "dsp/row_key.h"
#include "dsp/rows/tune_rows.h"

namespace dsp::tune {
namespace {

constexpr std::uint8_t kMajor[] = {0, 2, 4, 5, 7, 9, 11};
constexpr std::uint8_t kMinor[] = {0, 2, 3, 5, 7, 8, 10};
constexpr std::uint8_t kChromatic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kDorian[] = {0, 2, 3, 5, 7, 9, 10};
constexpr std::uint8_t kPhrygian[] = {0, 1, 3, 5, 7, 8, 10};
constexpr std::uint8_t kLydian[] = {0, 2, 4, 6, 7, 9, 11};
constexpr std::uint8_t kMixolydian[] = {0, 2, 4, 5, 7, 9, 10};
constexpr std::uint8_t kLocrian[] = {0, 1, 3, 5, 6, 8, 10};
constexpr std::uint8_t kMajorPentatonic[] = {0, 2, 4, 7, 9};
constexpr std::uint8_t kMinorPentatonic[] = {0, 3, 5, 7, 10};
constexpr std::uint8_t kBlues[] = {0, 3, 5, 6, 7, 10};
constexpr std::uint8_t kHarmonicMinor[] = {0, 2, 3, 5, 7, 8, 11};
constexpr std::uint8_t kMelodicMinor[] = {0, 2, 3, 5, 7, 9, 11};

// Row order matters: kAliases stores these positions as plain numbers, and kChromaticScale (2) and
// kCustomScale (13) name rows by them. A row added in the middle would shift them all.
constexpr Scale kScales[kScaleCount] = {
    {"major", "Major", kMajor},
    {"minor", "Minor", kMinor},
    {"chromatic", "Chromatic", kChromatic},
    {"dorian", "Dorian", kDorian},
    {"phrygian", "Phrygian", kPhrygian},
    {"lydian", "Lydian", kLydian},
    {"mixolydian", "Mixolydian", kMixolydian},
    {"locrian", "Locrian", kLocrian},
    {"major_pentatonic", "Major pentatonic", kMajorPentatonic},
    {"minor_pentatonic", "Minor pentatonic", kMinorPentatonic},
    {"blues", "Blues", kBlues},
    {"harmonic_minor", "Harmonic minor", kHarmonicMinor},
    {"melodic_minor", "Melodic minor", kMelodicMinor},
    {"custom", "Custom", {}},
};

struct Alias {
    std::string_view text;
    std::size_t index;
};
// Each text must already be in the form scale_index produces, lower case with underscores, because
// the comparison is exact.
constexpr Alias kAliases[] = {
    {"major", 0},           {"ionian", 0},           {"minor", 1},
    {"aeolian", 1},         {"natural_minor", 1},    {"chromatic", 2},
    {"dorian", 3},          {"phrygian", 4},         {"lydian", 5},
    {"mixolydian", 6},      {"locrian", 7},          {"major_pentatonic", 8},
    {"pentatonic", 8},      {"pentatonic_major", 8}, {"minor_pentatonic", 9},
    {"pentatonic_minor", 9}, {"blues", 10},          {"minor_blues", 10},
    {"harmonic_minor", 11}, {"melodic_minor", 12},   {"custom", 13},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Rounded half away from zero and clamped; NaN counts as lo.
std::uint32_t rounded_index(double v, std::uint32_t lo, std::uint32_t hi) {
    // The negated test is true for NaN too, so NaN leaves here and never reaches the integer cast.
    if (!(v >= double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return std::uint32_t(std::round(v));
}

}  // namespace

std::span<const Scale, kScaleCount> scales() noexcept { return kScales; }

NoteMask allowed_notes(std::size_t key, std::size_t scale) noexcept {
    NoteMask mask{};
    if (scale >= kScaleCount) return mask;
    // Key 9 with the minor degrees sets 9, 11, 0, 2, 4, 5 and 7; the modulo folds degrees that
    // pass the octave.
    for (std::uint8_t d : kScales[scale].degrees) mask[(key + d) % 12] = true;
    return mask;
}

std::optional<std::size_t> scale_index(std::string_view name) {
    while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    std::string text(name);
    // Trimming has to come first, since an outer space would turn into '_' here and spoil the
    // match. " Natural-Minor " becomes "natural_minor", row 1; two inner spaces become two
    // underscores and match nothing.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    for (const Alias& a : kAliases) {
        if (a.text == text) return a.index;
    }
    return std::nullopt;
}

KeyScale resolve_key(const ParamMap& params, std::string_view project_key, std::string_view project_scale) {
    // A key the map lacks reads as the corrector's row default (the vocoder's rows give the same).
    constexpr auto& rows = records::rows::kTuneParams;
    KeyScale own;
    // Read before the switch is tested, because the own key is also the fallback for an unreadable
    // project key.
    own.key = rounded_index(row_value(params, rows, row_key(rows, "key")), 0, 11);
    if (!(row_value(params, rows, row_key(rows, "follow_project")) > 0.5)) {
        own.scale = rounded_index(row_value(params, rows, row_key(rows, "scale")), 0, std::uint32_t(kScaleCount - 1));
        return own;
    }
    KeyScale out;
    const std::optional<int> k = analysis::key_index(project_key);
    out.key = k ? std::uint32_t(*k) : own.key;
    const std::optional<std::size_t> s = scale_index(project_scale);
    out.scale = s ? std::uint32_t(*s) : std::uint32_t(kChromaticScale);
    return out;
}

ParamMap with_project(const ParamMap& params, std::string_view project_key, std::string_view project_scale) {
    ParamMap out = params;
    const std::optional<int> k = analysis::key_index(project_key);
    const std::optional<std::size_t> s = scale_index(project_scale);
    // The entry is written even for an unknown key, so a value left in the map by an earlier call
    // is replaced.
    out.insert_or_assign("_pkey", k ? double(*k) : -1.0);
    out.insert_or_assign("_pscale", s ? double(*s) : double(kChromaticScale));
    return out;
}

KeyScale project_or_own(const ParamMap& params, bool follow, KeyScale own, std::uint32_t max_scale) noexcept {
    if (!follow) return own;
    const auto pkey = params.find("_pkey");
    // Here -1 or NaN keeps the own key and scale together, whereas resolve_key still takes a
    // readable project scale when the key is unknown.
    if (pkey == params.end() || !(pkey->second >= 0.0)) return own;
    KeyScale out;
    out.key = pkey->second >= 11.0 ? 11u : std::uint32_t(pkey->second);
    out.scale = std::uint32_t(kChromaticScale);
    if (auto ps = params.find("_pscale"); ps != params.end()) {
        const double v = ps->second;
        // The limits are tested before the cast, so it only sees values in range. With a max_scale
        // of 12, a stored 13 gives 12.
        out.scale = !(v >= 0.0) ? 0u : v >= double(max_scale) ? max_scale : std::uint32_t(v);
    }
    return out;
}

}  // namespace dsp::tune
