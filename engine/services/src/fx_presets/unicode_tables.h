// The generated character tables behind fx_presets/text.h. Constant data; the tables are sorted by code point
// and their entries do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx_presets::text::tables {

struct CodeRange {
    char32_t first;
    char32_t last;  // inclusive
};

// The code points first, first + stride, ... up to last map to themselves plus delta.
struct LowerRun {
    char32_t first;
    char32_t last;  // inclusive
    std::uint8_t stride;
    std::int32_t delta;
};

inline constexpr std::size_t kAlphanumericCount = 809;
inline constexpr std::size_t kLowerCount = 181;
inline constexpr std::size_t kNumberCount = 137;

extern const CodeRange kAlphanumeric[kAlphanumericCount];
extern const LowerRun kLower[kLowerCount];
extern const CodeRange kNumber[kNumberCount];

}  // namespace fx_presets::text::tables
