// Nesting limits for JSON from files and states: deep nesting would otherwise recurse through the stack when
// a document is written out or compared. Depends on the standard library and nlohmann's forward declarations.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace toskel::nam {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Where the text first opens a level beyond the limit: its offset, or npos when it never does. Brackets
// inside strings do not count.  [any thread]
std::size_t depth_overflow_at(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Whether a document nests deeper than the limit (checked without recursion).  [any thread]
bool too_deep(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth);

}  // namespace toskel::nam
