// Byte-level text helpers for the chord grammar. Depends on the standard library.
#pragma once

#include <string>
#include <string_view>

namespace marlune {

// [any thread] Every occurrence of `from` (not empty) replaced by `to`, scanning left to right.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// [any thread] a then b (built by appending: GCC 12 warns falsely on a literal plus a string).
std::string joined(std::string_view a, std::string_view b);

}  // namespace marlune
