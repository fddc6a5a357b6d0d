// The upper-case mapping behind fx_presets/text.h's to_upper: one-to-one mappings as runs, and the code points
// whose upper case is two or three code points. Constant data sorted by code point. Generated from the Unicode
// character database (UnicodeData and the unconditional SpecialCasing mappings); regenerate whole, never edit rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx_presets/unicode_tables.h"

namespace fx_presets::text::tables {

// The code points first, first + stride, ... up to last map to themselves plus delta.
using UpperRun = LowerRun;

struct UpperSpecial {
    char32_t cp;
    char32_t upper[3];  // unused places are 0
};

inline constexpr std::size_t kUpperCount = 194;
inline constexpr std::size_t kUpperSpecialCount = 102;

extern const UpperRun kUpper[kUpperCount];
extern const UpperSpecial kUpperSpecial[kUpperSpecialCount];

}  // namespace fx_presets::text::tables
