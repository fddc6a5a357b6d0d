// Small text helpers shared across the engine and the runtime: white space, trimming and ASCII case. Depends on core/utf8.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace core {

// A hash of text for unordered containers keyed by std::string that are searched by std::string_view (with
// std::equal_to<> or another transparent equality): a lookup builds no temporary string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// [any thread] The Unicode White_Space property.
constexpr bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// [any thread] The UTF-8 text without Unicode white space at either end. Bytes that are not well-formed UTF-8
// are not white space and stay.
std::string_view trim(std::string_view text) noexcept;

// [any thread] The text without ASCII white space (space, tab, line feed, carriage return, form feed,
// vertical tab) at either end.
constexpr std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// [any thread] The ASCII letter in lower case; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// [any thread] The two texts are equal when ASCII letters are compared without case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace core