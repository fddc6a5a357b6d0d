/*
 * Classifies code points and changes the case of UTF-8 strings by binary search in constant sorted
 * tables. The case functions walk the text one decoded character at a time and append to a new
 * string, so a character's result never depends on its neighbours. Preset names are compared
 * through to_lower, so a change in its results changes which presets count as having one name.
 */
#include "fx_presets/text.h"

#include <algorithm>
#include <iterator>

#include "core/utf8.h"
#include "fx_presets/unicode_tables.h"
#include "fx_presets/upper_tables.h"

namespace fx_presets::text {

bool is_alphanumeric(char32_t cp) noexcept {
    // In ASCII, | 0x20 folds capitals onto small letters: 'A' 0x41 becomes 0x61.
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    const auto* end = std::end(tables::kAlphanumeric);
    // The ranges are sorted and do not overlap, so only the one just before upper_bound's result
    // can hold cp.
    const auto* it = std::upper_bound(std::begin(tables::kAlphanumeric), end, cp,
                                      [](char32_t c, const tables::CodeRange& r) { return c < r.first; });
    return it != std::begin(tables::kAlphanumeric) && cp <= std::prev(it)->last;
}

bool is_letter(char32_t cp) noexcept {
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    if (!is_alphanumeric(cp)) return false;
    const auto* end = std::end(tables::kNumber);
    const auto* it = std::upper_bound(std::begin(tables::kNumber), end, cp,
                                      [](char32_t c, const tables::CodeRange& r) { return c < r.first; });
    // True when cp lies before the first number range, or past the end of the nearest one starting
    // at or before it.
    return it == std::begin(tables::kNumber) || cp > std::prev(it)->last;
}

namespace {

// The run lookup of both case mappings: cp plus its run's delta, or cp itself when no run holds it.
template <std::size_t N>
char32_t mapped(const tables::LowerRun (&runs)[N], char32_t cp) noexcept {
    const auto* it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                                      [](char32_t c, const tables::LowerRun& r) { return c < r.first; });
    if (it == std::begin(runs)) return cp;
    const tables::LowerRun& run = *std::prev(it);
    // With first 0x100, last 0x12E, stride 2 and delta 1, 0x102 gives 0x103, while 0x101 is off
    // the stride and stays.
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    return char32_t(std::int64_t(cp) + run.delta);
}

}  // namespace

std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const core::Utf8Char d = core::decode_utf8(s, i);
        if (d.cp == core::kInvalidUtf8) {
            out.append(s.substr(i, d.len));
        } else {
            // Looked up before the runs, since a run can give only one code point.
            const auto* end = std::end(tables::kUpperSpecial);
            const auto* sp = std::lower_bound(std::begin(tables::kUpperSpecial), end, d.cp,
                                              [](const tables::UpperSpecial& x, char32_t c) { return x.cp < c; });
            if (sp != end && sp->cp == d.cp) {
                for (char32_t u : sp->upper) {
                    if (u != 0) core::append_utf8(out, u);
                }
            } else {
                core::append_utf8(out, mapped(tables::kUpper, d.cp));
            }
        }
        i += d.len;
    }
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    // Only a first guess: U+0130 takes two bytes and its mapping three.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const core::Utf8Char d = core::decode_utf8(s, i);
        if (d.cp == core::kInvalidUtf8) {
            out.append(s.substr(i, d.len));
        } else if (d.cp < 0x80) {
            out += char(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
        } else if (d.cp == 0x130) {
            // The one lower-case mapping to two code points: i and a combining dot above.
            core::append_utf8(out, U'i');
            core::append_utf8(out, 0x307);
        } else {
            core::append_utf8(out, mapped(tables::kLower, d.cp));
        }
        i += d.len;
    }
    return out;
}

}  // namespace fx_presets::text
