// Unicode text rules for preset and kind names: white space, letters and digits, lower-casing, and UTF-8 that
// is shown to a user. Works on UTF-8 bytes; a byte that does not start a valid sequence counts as one
// character that is neither white space nor a letter and is kept as it is by the lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace fx_presets::text {

// A code point the UTF-8 decoder could not read.
inline constexpr char32_t kInvalid = 0xffffffff;

struct Decoded {
    char32_t cp;      // kInvalid for an ill-formed sequence
    std::size_t len;  // bytes taken: the whole character, or the maximal ill-formed part (at least 1)
};

// [any thread] The character that starts at byte `at` (at < s.size()).
Decoded decode(std::string_view s, std::size_t at) noexcept;

// [any thread] Appends the UTF-8 form of a valid code point.
void append(std::string& out, char32_t cp);

// [any thread] The Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// [any thread] Alphabetic, or a number of the general categories Nd, Nl or No, in any script.
bool is_alphanumeric(char32_t cp) noexcept;

// [any thread] The text without white space at either end.
std::string_view trim(std::string_view s) noexcept;

// [any thread] Every character replaced by its full lower-case mapping (so "İ" gives two code points).
std::string to_lower(std::string_view s);

// [any thread] The text with every ill-formed part replaced by U+FFFD, for showing a path or a name.
std::string lossy(std::string_view s);

}  // namespace fx_presets::text
