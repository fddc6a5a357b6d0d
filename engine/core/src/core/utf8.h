// UTF-8: the one decoder and encoder of the engine, strict validation of texts that arrive from a host or a file,
// and the lossy form of bytes shown to a user. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// A code point the decoder could not read.
inline constexpr char32_t kInvalidUtf8 = 0xffffffff;

struct Utf8Char {
    char32_t cp;      // kInvalidUtf8 for an ill-formed sequence
    std::size_t len;  // bytes taken: the whole character, or the maximal ill-formed part (at least 1)
};

// [any thread] The character that starts at byte `at` (at < text.size()). Overlong forms, surrogates and code
// points past U+10FFFF are ill-formed.
Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept;

// [any thread] Appends the UTF-8 form of a valid code point.
void append_utf8(std::string& out, char32_t cp);

// [any thread] Well-formed UTF-8 throughout.
bool is_utf8(std::string_view text) noexcept;

// [any thread] The text with every ill-formed part replaced by U+FFFD, for showing a path or a name.
std::string lossy_utf8(std::string_view text);

// The most bytes of a text that a message quotes; a longer text is cut at a character there and marked.
inline constexpr std::size_t kShownTextBytes = 200;
// The most bytes of a path that a message or log line quotes, wherever in it the path stands.
inline constexpr std::size_t kShownPathBytes = 4096;

// [any thread] A text from a user, a file or a host as a message or log line shows it: on one line, every byte
// visible. Tab, carriage return and line feed become \t, \r, \n; NUL becomes \0; other control, format and
// private-use characters and combining marks become \u{hex}; each byte of an ill-formed sequence becomes
// \x{hex}. A text longer than `max_bytes` is cut at a character boundary and ends in "... (N bytes)". With
// `quoted`, the result stands in double quotes and `"` and `\` inside are escaped with a backslash.
std::string shown_text(std::string_view text, bool quoted = true, std::size_t max_bytes = kShownTextBytes);

// [any thread] A path as a message or log line shows it: shown_text unquoted, cut after kShownPathBytes. A text
// made of shown parts may be shown again whole (a log line's reason): unquoted, shown text shows as itself.
inline std::string shown_path(std::string_view path) { return shown_text(path, false, kShownPathBytes); }

}  // namespace core