// The user's home folder, and the expansion of a leading "~/" in paths the user types. Every command and
// library that takes a path from the user expands it here. Depends on core/utf8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// [any thread] The user's home folder: HOME when it is set and not empty, else the account record's folder;
// none when neither gives one. Read afresh on every call.
std::optional<std::filesystem::path> home_folder();

// [any thread] The user's data folder: XDG_DATA_HOME when it is an absolute path (a relative or empty one is
// ignored), else the home folder's ".local/share"; none without a home folder. Read afresh on every call.
std::optional<std::filesystem::path> data_home();

// [any thread] A path of at least two bytes that begins with "~/" becomes the home folder joined with the rest
// (as text, ill-formed UTF-8 replaced by U+FFFD); with no home folder, and for every other path ("~" alone and
// "~user/..." included), the path comes back unchanged.
std::string shellexpand(std::string_view path);

}  // namespace core