#include "analysis/note_names.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace analysis {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view trim(std::string_view s) { return core::trim_ascii(s); }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return core::equals_ignoring_ascii_case(a, b);
}

// The decimal grammar: [+-] then inf, infinity or nan in any case, or digits with an optional fraction
// (at least one digit in all) and an optional exponent with at least one digit.
bool is_decimal(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity") || equals_ignoring_case(s, "nan"))
        return true;
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == exponent_start) return false;
    }
    return i == s.size();
}

// The power of ten of the first significant digit of a finite decimal text (sign removed), e.g. 2 for
// "123.4" and -3 for "0.00123" or "1.23e-3".
long decimal_magnitude(std::string_view s) {
    const std::size_t e = s.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1000000L);
        if (negative) exponent = -exponent;
        s = s.substr(0, e);
    }
    const std::size_t point = s.find('.');
    const long whole_digits = static_cast<long>(point == std::string_view::npos ? s.size() : point);
    long index = 0;  // of the first significant digit among all digits
    for (char c : s) {
        if (c == '.') continue;
        if (c != '0') break;
        ++index;
    }
    return whole_digits - 1 - index + exponent;
}

// The value of a text that is_decimal accepts, independent of the locale; beyond the float range it is
// an infinity or a zero of the text's sign.
float decimal_value(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        v = decimal_magnitude(s) < 0 ? 0.0f : std::numeric_limits<float>::infinity();
    }
    return negative ? -v : v;
}

std::optional<std::int32_t> octave_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const bool negative = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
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
    if (is_decimal(t)) return decimal_value(t);
    const std::size_t split = t.find_first_of("-0123456789");
    if (split == std::string_view::npos) return std::nullopt;
    const auto pc = key_index(t.substr(0, split));
    const auto octave = octave_number(t.substr(split));
    if (!pc || !octave) return std::nullopt;
    return static_cast<float>(12.0 * (static_cast<double>(*octave) + 1.0) + *pc);
}

}  // namespace analysis
