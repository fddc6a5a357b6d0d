// A leading "~/" in a path typed by the user. Depends on the home-folder lookup of fx_presets/folders.h.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// [any thread] A path of at least two bytes that begins with "~/" becomes the home folder joined with the rest
// (as text, ill-formed UTF-8 replaced by U+FFFD); with no home folder, and for every other path ("~" alone and
// "~user/..." included), the path comes back unchanged.
std::string shellexpand(std::string_view path);

}  // namespace engine
