// Text helpers of the capture reader: trimming, UTF-8 checks and names taken from paths. Depends on the
// standard library only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace toskel::nam {

// The text without Unicode white space at either end (UTF-8).  [any thread]
std::string_view trim(std::string_view text);

// Whether the bytes are well-formed UTF-8.  [any thread]
bool valid_utf8(std::string_view text);

// The last component of a path when it is a plain name (not a root, "." or "..") and valid UTF-8. Trailing
// separators and "." components are passed over, so "amps/plexi.nam/" names "plexi.nam".  [any thread]
std::optional<std::string_view> plain_name(std::string_view path);

// A name without its last extension: the part before its last dot, or the whole name when it has no dot or
// nothing stands before that dot.  [any thread]
std::string_view stem(std::string_view name);

}  // namespace toskel::nam
