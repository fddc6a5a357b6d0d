// File reading and whole-file writing for the preset folder. Readers never see a half-written file: text is
// written under a unique hidden temporary name in the target's folder and then moved into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fx_presets::files {

// [any thread] The whole content of a regular file (links followed); none for anything else (a folder, a FIFO,
// a device) and for a file that cannot be opened or read.
std::optional<std::string> read_regular(const std::filesystem::path& file);

enum class Existing { replace, keep };

// [any thread] Writes text to target through a temporary file. With Existing::keep nothing that already exists
// at target is replaced (checked atomically) and that case fails too. Errors: "could not write {}: {}" with the
// temporary file when writing it fails, with target when moving it fails; the temporary file is removed then.
core::Status write_whole(const std::filesystem::path& target, std::string_view text, Existing existing);

// [any thread] A path as shown in messages: its bytes with every ill-formed UTF-8 part replaced by U+FFFD.
std::string shown(const std::filesystem::path& p);

}  // namespace fx_presets::files
