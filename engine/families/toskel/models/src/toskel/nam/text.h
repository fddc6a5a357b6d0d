// Names the capture reader takes from the path of a file. Depends on core/utf8.
#pragma once

#include <optional>
#include <string_view>

namespace toskel::nam {

// The last component of a path when it is a plain name (not a root, "." or "..") and valid UTF-8. Trailing
// separators and "." components are passed over, so "amps/plexi.nam/" names "plexi.nam".  [any thread]
std::optional<std::string_view> plain_name(std::string_view path);

// A name without its last extension: the part before its last dot, or the whole name when it has no dot or
// nothing stands before that dot.  [any thread]
std::string_view stem(std::string_view name);

}  // namespace toskel::nam
