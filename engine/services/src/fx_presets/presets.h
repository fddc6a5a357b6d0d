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

// [any thread, not the audio thread] Writes the preset and gives the path written: path(type, name) when that
// file is free or holds a preset of the same name (compared as find compares); else, when the name is stored in
// another file, that file; else (a new name whose file holds another name's preset, or anything else) the first
// "{file_stem}-{n}.json" from n = 2 that is free or holds this name. Nothing but a preset of the same name is
// ever written over, so names that the file-name rule turns into one file keep their own presets. The file is
// written whole under a temporary name and moved into place; a stored preset of the same name in another file
// is removed only after that. Errors: "the preset needs a name", "could not create {folder}: {reason}",
// "could not write {file}: {reason}", or the JSON writer's message.
core::Result<std::filesystem::path> save(const UserPreset& preset);

}  // namespace fx_presets
