/*
 * Measures nesting with a loop, either on raw text before it is parsed or on a finished document,
 * so the check itself cannot exhaust the call stack.
 */
#include "toskel/nam/json_depth.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace toskel::nam {

std::size_t depth_overflow_at(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            // With a limit of 2, "[[[" gives offset 2.
            if (++depth > limit) return i;
        } else if (ch == ']' || ch == '}') {
            if (depth > 0) --depth;
        }
    }
    return std::string_view::npos;
}

bool too_deep(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        // The root is at depth 0 but is level 1: with a limit of 1, [1] passes and [[1]] does not.
        if (depth + 1 > limit) return true;
        for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace toskel::nam
