/*
 * Turns the text of a drag into file paths: local_paths cuts it into lines and strips scheme and
 * host, then percent_decoded, using hex, restores the escaped bytes. A line that fails any step is
 * skipped without affecting the others.
 */
#include "gui/xdnd.h"

#include <optional>

namespace gui {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for a broken escape: a path that does not read as sent is no path.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // "%2" at the end has i + 2 equal to the size and is refused; "%20" just fits and becomes
        // 2 * 16 + 0 = 32, a space.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = char(hi * 16 + lo);
        // A zero byte would cut the path short in C file calls.
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

}  // namespace

std::vector<std::string> local_paths(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with("file://")) continue;
        std::string_view rest = line.substr(7);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        if (auto path = percent_decoded(rest.substr(slash))) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace gui
