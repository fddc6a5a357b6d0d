// The user's home folder, the environment's folder overrides, and the expansion of a leading "~/" in paths the
// user types. Every command and library that takes a path from the user expands it here, and every variable the
// bundle reads at run time is read through env_value. Depends on core/utf8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// [any thread] The value of the environment variable `name`; none when it is unset or empty (an empty value
// counts as unset for every variable the bundle reads). Read afresh on every call.
std::optional<std::string> env_value(const char* name);

// [any thread] The temporary folder: TMPDIR when it is an absolute path naming an existing folder, else "/tmp"
// (no other variable is read): where the folders that fall back on it go when there is no home folder at all.
std::filesystem::path temp_folder();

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