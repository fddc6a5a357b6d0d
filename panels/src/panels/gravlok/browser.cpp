#include "panels/gravlok/browser.h"

#include <cstdint>

#include "fx_presets/text.h"

namespace panels::gravlok {
namespace {

// The code point at s[i], advancing i; a broken sequence reads as its first byte.
std::uint32_t next_cp(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80 || i + 1 >= s.size()) return s[i++] & 0xFF;
    if ((c & 0xE0) == 0xC0 && (b(i + 1) & 0xC0) == 0x80) {
        const std::uint32_t cp = (std::uint32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    return (s[i++] & 0xFF) | 0x80000000u;  // kept as a raw byte
}

bool is_space(std::uint32_t cp) { return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0; }

}  // namespace

// The full Unicode lower case, the one the kit library and the commands search with.
std::string lower(std::string_view s) { return fx_presets::text::to_lower(s); }

std::vector<std::string> search_terms(std::string_view s) {
    std::vector<std::string> out;
    std::string word;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const std::uint32_t cp = next_cp(s, i);
        if (!(cp & 0x80000000u) && is_space(cp)) {
            if (!word.empty()) out.push_back(lower(word));
            word.clear();
        } else {
            word.append(s.substr(start, i - start));
        }
    }
    if (!word.empty()) out.push_back(lower(word));
    return out;
}

}  // namespace panels::gravlok
