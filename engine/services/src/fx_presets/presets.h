// The user presets of every kind: listing, finding and saving, one JSON file per preset under
// presets root / kind folder. Every operation first moves the old kind's data (migrate_legacy). Nothing is
// cached; save reports its errors, and listing names the files that are no presets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "fx_presets/user_preset.h"

namespace fx_presets {

// [any thread, not the audio thread] The presets of one kind, or of every kind folder when kind is none; files
// that are not valid presets are passed over (listing names them). Every file is listed: where files of one folder hold one
// name (compared trimmed and in lower case; the user's copies "A (2).json", "A - Copy.json" of "A.json"), the
// file a save of that name writes to ("{file_stem}.json" or "{name}.json", then "{file_stem}-{n}.json" with the
// lowest n, then the shortest file name, then the first in byte order) keeps the name, and every other is listed under its file name without ".json" (its
// whole file name when that name is taken too, then "{file name} ({n})" from n = 2), so that each can be found
// by a name of its own. Sorted stably by type (byte order), then by name in lower case. The folder a file lies
// in is not compared with its type.
std::vector<UserPreset> list(std::optional<std::string_view> kind);

// A file of a kind's folder that is no preset, and why: the reader's reason or the preset reader's error.
struct Unlisted {
    std::filesystem::path file;
    std::string why;
};

// What a kind's folder holds: list(kind)'s presets, each beside the file it came from, and every ".json" file
// that list passes over.
struct Listing {
    std::vector<UserPreset> presets;
    std::vector<std::filesystem::path> files;  // files[i] holds presets[i]
    std::vector<Unlisted> unlisted;            // in byte order of their paths
};

// [any thread, not the audio thread] The listing of one kind.
Listing listing(std::string_view kind);

// [any thread, not the audio thread] The preset of list(kind) whose name, trimmed and in lower case, equals the
// trimmed, lower-cased name.
std::optional<UserPreset> find(std::string_view kind, std::string_view name);

// [any thread, not the audio thread] Writes the preset and gives the path written: over the file that find
// gives for the name (the one entry a save replaces); for a new name, path(type, name) when that file is free,
// else the first free "{file_stem}-{n}.json" from n = 2. Nothing else is ever written over or removed: names
// that the file-name rule turns into one file keep their own presets, and the user's copies and other files
// stay. The file is written with core::write_file. Errors: "the preset needs a name", "could not create
// {folder}: {reason}", "could not write {file}: {reason}", or the JSON writer's message.
core::Result<std::filesystem::path> save(const UserPreset& preset);

}  // namespace fx_presets
