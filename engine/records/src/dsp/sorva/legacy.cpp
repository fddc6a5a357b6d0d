#include "dsp/sorva/legacy.h"

#include <array>
#include <cstddef>

namespace dsp::sorva::legacy {
namespace {

// Length in bytes of the UTF-8 white space character (Unicode White_Space property) that starts at `at`,
// or 0 when none starts there.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    const unsigned b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
    if (b0 == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;  // U+0085, U+00A0
    if (b0 == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;   // U+1680
    if (b0 == 0xe2 && byte(1) == 0x80) {
        const unsigned b2 = byte(2);
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) return 3;
    }
    if (b0 == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
    if (b0 == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Only whole characters are removed: the end is found by trying the three possible character lengths.
std::string_view trim(std::string_view s) {
    while (const std::size_t n = white_space_at(s, 0)) s.remove_prefix(n);
    for (bool again = true; again;) {
        again = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (white_space_at(s, s.size() - n) == n) {
                s.remove_suffix(n);
                again = true;
                break;
            }
        }
    }
    return s;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string preset_name(std::string_view name) {
    const std::string_view core = trim(name);
    if (equals_ignoring_ascii_case(core, "Sorva Organ")) return "Hearth Organ";
    if (equals_ignoring_ascii_case(core, "Clavinet Bite")) return "Clav Bite";
    return std::string(name);
}

std::string canonical_ty(std::string_view ty) {
    if (equals_ignoring_ascii_case(ty, "floomar")) return "sorva";
    return std::string(ty);
}

void upgrade_user_params(ParamMap& params) {
    static constexpr std::array<std::string_view, 3> kOctaves = {"osc1_octave", "osc2_octave", "osc3_octave"};
    for (std::string_view key : kOctaves) {
        if (params.find(key) == params.end()) params.emplace(std::string(key), 1.0);
    }
}

}  // namespace dsp::sorva::legacy
