// The user presets of every kind: listing, finding and saving, one JSON file per preset under
// presets root / kind folder. Every operation first moves the old kind's data (migrate_legacy). Nothing is
// cached, and no operation reports anything but save.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "fx_presets/user_preset.h"

namespace fx_presets {

// [any thread, not the audio thread] The presets of one kind, or of every kind folder when kind is none; files
// that are not valid presets are passed over silently. Sorted stably by type (byte order), then by name in lower
// case. The folder a file lies in is not compared with its type.
std::vector<UserPreset> list(std::optional<std::string_view> kind);

// [any thread, not the audio thread] The first preset of list(kind) whose name, trimmed and in lower case,
// equals the trimmed, lower-cased name.
std::optional<UserPreset> find(std::string_view kind, std::string_view name);

// [any thread, not the audio thread] Writes the preset to path(type, name) and gives that path. The file is
// written whole under a temporary name and moved into place; a stored preset of the same name (compared as find
// compares) whose file has another name is removed only after that. Errors: "the preset needs a name",
// "could not create {folder}: {reason}", "could not write {file}: {reason}", or the JSON writer's message.
core::Result<std::filesystem::path> save(const UserPreset& preset);

}  // namespace fx_presets
