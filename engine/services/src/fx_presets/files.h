// File reading for the preset folder, and paths as messages show them. Files are written with
// core::write_file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace fx_presets::files {

// The largest preset file read: twice the largest state a plug-in takes (a saved rig holds its capture).
inline constexpr std::uint64_t kMostBytes = std::uint64_t(128) << 20;

// [any thread] The whole content of a regular file (links followed) of at most kMostBytes; none for anything
// else (a folder, a FIFO, a device, a larger file) and for a file that cannot be opened or read.
std::optional<std::string> read_regular(const std::filesystem::path& file);
// [any thread] The same, with why a file gives none: the system's reason for an open or a read that failed, or
// "not a regular file", "larger than 128 MiB, more than a preset holds" (known before anything is read, or once
// a file that grows while it is read passes it).
core::Result<std::string> read_regular_or_why(const std::filesystem::path& file);

// [any thread] A path as shown in messages: its bytes with every ill-formed UTF-8 part replaced by U+FFFD.
std::string shown(const std::filesystem::path& p);

}  // namespace fx_presets::files
