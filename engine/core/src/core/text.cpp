/*
 * Trims in one forward pass, returning a view into the caller's bytes, which must outlive it.
 */
#include "core/text.h"

#include "core/utf8.h"

namespace core {

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (!is_white_space(c.cp)) {
            if (!seen) begin = at, seen = true;
            // Inner spaces stay: " a b " gives begin 1, end 4.
            end = at + c.len;
        }
        at += c.len;
    }
    return seen ? text.substr(begin, end - begin) : text.substr(0, 0);
}

}  // namespace core
