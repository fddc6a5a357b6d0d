// Small text helpers shared across the engine and the runtime. Depends on the standard library only.
#pragma once

#include <string_view>

namespace korvane {

// [any thread] The text without ASCII white space (space, tab, line feed, carriage return, form feed,
// vertical tab) at either end.
constexpr std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace korvane
