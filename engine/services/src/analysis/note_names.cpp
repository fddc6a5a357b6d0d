#include "analysis/note_names.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "core/number_read.h"
#include "core/text.h"

namespace analysis {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view trim(std::string_view s) { return core::trim_ascii(s); }

// The value of a plain decimal text (core::decimal_number's form) as a 32-bit float, rounded once from the
// text; none for any other text and for a value past the float range, so that no text gives an infinity or a NaN.
std::optional<float> decimal_value(std::string_view s) {
    if (!core::decimal_number(s)) return std::nullopt;
    const bool negative = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Past the float range, or too small for it: only the second reads, as a zero.
        if (std::abs(*core::decimal_number(s)) >= 1.0) return std::nullopt;
        v = 0.0f;
    } else if (ec != std::errc() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::optional<std::int32_t> octave_number(std::string_view s) {
    const std::optional<std::int64_t> v = core::signed_whole_number(s, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

}  // namespace

std::optional<int> key_index(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || t.size() > 2) return std::nullopt;
    int pc = 0;
    switch (upper(t[0])) {
        case 'C':
            pc = 0;
            break;
        case 'D':
            pc = 2;
            break;
        case 'E':
            pc = 4;
            break;
        case 'F':
            pc = 5;
            break;
        case 'G':
            pc = 7;
            break;
        case 'A':
            pc = 9;
            break;
        case 'B':
            pc = 11;
            break;
        default:
            return std::nullopt;
    }
    if (t.size() == 1) return pc;
    const char sign = upper(t[1]);
    // Only the black keys have two-character names: no E#, B#, Cb or Fb.
    if (sign == '#' && pc != 4 && pc != 11) return pc + 1;
    if (sign == 'B' && pc != 0 && pc != 5) return pc - 1;
    return std::nullopt;
}

std::optional<float> parse_note(std::string_view text) {
    const std::string_view t = trim(text);
    if (core::decimal_number(t)) return decimal_value(t);
    const std::size_t split = t.find_first_of("-0123456789");
    if (split == std::string_view::npos) return std::nullopt;
    const auto pc = key_index(t.substr(0, split));
    const auto octave = octave_number(t.substr(split));
    if (!pc || !octave) return std::nullopt;
    return static_cast<float>(12.0 * (static_cast<double>(*octave) + 1.0) + *pc);
}

}  // namespace analysis
