#include "fx_presets/text.h"

#include <algorithm>
#include <iterator>

#include "fx_presets/unicode_tables.h"

namespace fx_presets::text {

Decoded decode(std::string_view s, std::size_t at) noexcept {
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
        return {kInvalid, 1};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (at + i >= s.size()) return {kInvalid, i};
        const unsigned b = byte(i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return {kInvalid, i};
        cp = cp << 6 | (b & 0x3f);
    }
    return {cp, need + 1};
}

void append(std::string& out, char32_t cp) {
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

bool is_white_space(char32_t cp) noexcept {
    switch (cp) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200a;
    }
}

bool is_alphanumeric(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    const auto* end = std::end(tables::kAlphanumeric);
    const auto* it = std::upper_bound(std::begin(tables::kAlphanumeric), end, cp,
                                      [](char32_t c, const tables::CodeRange& r) { return c < r.first; });
    return it != std::begin(tables::kAlphanumeric) && cp <= std::prev(it)->last;
}

std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        if (!is_white_space(d.cp)) {
            if (!seen) begin = i, seen = true;
            end = i + d.len;
        }
        i += d.len;
    }
    return seen ? s.substr(begin, end - begin) : s.substr(0, 0);
}

namespace {

char32_t lower_of(char32_t cp) noexcept {
    const auto* end = std::end(tables::kLower);
    const auto* it = std::upper_bound(std::begin(tables::kLower), end, cp,
                                      [](char32_t c, const tables::LowerRun& r) { return c < r.first; });
    if (it == std::begin(tables::kLower)) return cp;
    const tables::LowerRun& run = *std::prev(it);
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    return char32_t(std::int64_t(cp) + run.delta);
}

}  // namespace

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        if (d.cp == kInvalid) {
            out.append(s.substr(i, d.len));
        } else if (d.cp < 0x80) {
            out += char(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
        } else if (d.cp == 0x130) {
            append(out, U'i');  // the one lower-case mapping to two code points: i and a combining dot above
            append(out, 0x307);
        } else {
            append(out, lower_of(d.cp));
        }
        i += d.len;
    }
    return out;
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        if (d.cp == kInvalid) {
            append(out, 0xfffd);
        } else {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

}  // namespace fx_presets::text
