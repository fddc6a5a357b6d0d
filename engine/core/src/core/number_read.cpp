#include "core/number_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.h"
#include "core/utf8.h"

namespace core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> decimal_number(std::string_view text) noexcept {
    // The form is checked here rather than left to std::from_chars, which also reads "nan(...)", "inf",
    // "infinity" and, without its sign, a text a lone "+" makes of them.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t body = i;
    std::size_t digits = 0;
    long long magnitude = 0;  // the power of ten of the first significant digit, plus one
    bool point = false, significant = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (is_digit(c)) {
            ++digits;
            if (c != '0') significant = true;
            if (!point && significant) ++magnitude;
            if (point && !significant) --magnitude;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        const std::size_t first = i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000);
        }
        if (i == first) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0.0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data() + body, last, value);
    if (error == std::errc::result_out_of_range) {
        if (significant && magnitude + exponent > 0) return std::nullopt;  // past the double range
        return negative ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<TypedNumber> typed_number(std::string_view text, bool (*in_unit)(char32_t)) noexcept {
    std::string_view t = trim(text);
    if (in_unit) {
        std::size_t kept = 0;
        for (std::size_t at = 0; at < t.size();) {
            const Utf8Char c = decode_utf8(t, at);
            at += c.len;
            if (c.cp == kInvalidUtf8 || !in_unit(c.cp)) kept = at;
        }
        t = t.substr(0, kept);
    }
    if (t.empty()) return std::nullopt;
    const bool signed_text = t.front() == '+' || t.front() == '-';
    while (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const std::optional<double> v = decimal_number(t);
    if (!v) return std::nullopt;
    return TypedNumber{*v, signed_text};
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
    return n;
}

std::optional<std::int64_t> signed_whole_number(std::string_view text, std::int64_t min, std::int64_t max) noexcept {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    else if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMostNegative = std::uint64_t(INT64_MAX) + 1;
    if (n > (negative ? kMostNegative : std::uint64_t(INT64_MAX))) return std::nullopt;
    const std::int64_t v = negative ? (n == kMostNegative ? INT64_MIN : -std::int64_t(n)) : std::int64_t(n);
    if (v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace core
