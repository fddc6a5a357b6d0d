// Unicode text rules for preset and kind names: letters and digits of any script, and lower-casing. Works on
// UTF-8 bytes (decoded by core/utf8); a byte that does not start a valid sequence counts as one character that
// is not a letter and is kept as it is by the lower-casing. White space and trimming are core/text's.
#pragma once

#include <string>
#include <string_view>

namespace fx_presets::text {

// [any thread] Alphabetic, or a number of the general categories Nd, Nl or No, in any script.
bool is_alphanumeric(char32_t cp) noexcept;

// [any thread] A letter of any script: alphanumeric, and a number of none of the general categories Nd, Nl or No
// (so neither "7" nor "٣" nor "½"). What the unit after a typed number is made of.
bool is_letter(char32_t cp) noexcept;

// [any thread] Every character replaced by its full lower-case mapping (so "İ" gives two code points).
std::string to_lower(std::string_view s);

// [any thread] Every character replaced by its full upper-case mapping (so "ß" gives "SS").
std::string to_upper(std::string_view s);

}  // namespace fx_presets::text
