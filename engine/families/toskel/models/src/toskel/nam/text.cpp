/*
 * Narrows the caller's view to a file name or stem without copying, so results last only as long
 * as the caller's characters.
 */
#include "toskel/nam/text.h"

#include "core/utf8.h"

namespace toskel::nam {

std::optional<std::string_view> plain_name(std::string_view path) {
    // Drop trailing separators and "." components.
    while (!path.empty()) {
        if (path.back() == '/') {
            path.remove_suffix(1);
        } else if (path == "." || (path.size() >= 2 && path.substr(path.size() - 2) == "/.")) {
            // Only the dot goes here and the next pass takes the slash: "a/." becomes "a/", then
            // "a".
            path.remove_suffix(1);
        } else {
            break;
        }
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !core::is_utf8(name)) return std::nullopt;
    return name;
}

std::string_view stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // Thus ".nam" stays whole, while "a.b.nam" gives "a.b".
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace toskel::nam
