#include "core/utf8.h"

#include <cstdint>
#include <string>

namespace core {

Utf8Char decode_utf8(std::string_view s, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    // The allowed range of the second byte excludes overlong forms, surrogates and code points past U+10FFFF.
    std::size_t need;
    unsigned lo = 0x80, hi = 0xbf;
    char32_t cp;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1, cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2, cp = b0 & 0x0f;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3, cp = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return {kInvalidUtf8, 1};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (at + i >= s.size()) return {kInvalidUtf8, i};
        const unsigned b = byte(i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return {kInvalidUtf8, i};
        cp = cp << 6 | (b & 0x3f);
    }
    return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | cp >> 6);
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3f));
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

bool is_utf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.cp == kInvalidUtf8) return false;
        at += c.len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.cp == kInvalidUtf8) {
            append_utf8(out, 0xfffd);
        } else {
            out.append(text.substr(at, c.len));
        }
        at += c.len;
    }
    return out;
}

namespace {

bool is_mark(char32_t c) {
    return (c >= 0x300 && c <= 0x36f) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5bd) ||
           (c >= 0x610 && c <= 0x61a) || (c >= 0x64b && c <= 0x65f) || (c >= 0x1ab0 && c <= 0x1aff) ||
           (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f);
}

bool unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff ||
           (c >= 0xe000 && c <= 0xf8ff) || (c >= 0xfff0 && c <= 0xfffb) || c >= 0xf0000;
}

void append_hex(std::string& out, const char* prefix, std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    out += prefix;
    while (n > 0) out += buf[--n];
    out += '}';
}

}  // namespace

std::string shown_text(std::string_view text, bool quoted, std::size_t max_bytes) {
    std::string out;
    if (quoted) out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text, at);
        if (at + c.len > max_bytes) break;
        if (c.cp == kInvalidUtf8) {
            for (std::size_t i = 0; i < c.len; ++i) {
                append_hex(out, "\\x{", static_cast<unsigned char>(text[at + i]));
            }
        } else if (quoted && (c.cp == '"' || c.cp == '\\')) {
            out += '\\';
            out += char(c.cp);
        } else if (c.cp == '\t') {
            out += "\\t";
        } else if (c.cp == '\r') {
            out += "\\r";
        } else if (c.cp == '\n') {
            out += "\\n";
        } else if (c.cp == 0) {
            out += "\\0";
        } else if (unprintable(c.cp) || is_mark(c.cp)) {
            append_hex(out, "\\u{", std::uint32_t(c.cp));
        } else {
            out.append(text.substr(at, c.len));
        }
        at += c.len;
    }
    if (quoted) out += '"';
    if (at < text.size()) {
        out += "... (";
        out += std::to_string(text.size());
        out += " bytes)";
    }
    return out;
}

}  // namespace core