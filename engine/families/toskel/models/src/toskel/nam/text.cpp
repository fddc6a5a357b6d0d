#include "toskel/nam/text.h"

#include <cstdint>

#include "core/utf8.h"

namespace toskel::nam {
namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Decodes the code point at i (well-formed or not: a stray byte reads as itself) and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    len = n;
    return c;
}

// The start of the code point that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!is_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t at = start_before(s, end);
        std::size_t len = 0;
        const char32_t c = decode_at(s, at, len);
        if (at < begin || at + len != end || !is_space(c)) break;
        end = at;
    }
    return s.substr(begin, end - begin);
}

bool valid_utf8(std::string_view s) { return korvane::is_utf8(s); }

std::optional<std::string_view> plain_name(std::string_view path) {
    // Drop trailing separators and "." components.
    while (!path.empty()) {
        if (path.back() == '/') {
            path.remove_suffix(1);
        } else if (path == "." || (path.size() >= 2 && path.substr(path.size() - 2) == "/.")) {
            path.remove_suffix(1);
        } else {
            break;
        }
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return std::nullopt;
    return name;
}

std::string_view stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace toskel::nam
