// Where user presets live: the per-user settings folder, the file-name rule for preset and kind names, and
// the folder and file of a preset. Nothing is cached: every call reads the environment afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fx_presets {

// [any thread] The settings folder: KORVANE_SETTINGS_DIR when it is set and not empty, taken as it is;
// otherwise "Korvane" in the user's data folder ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share); with no home folder, "./Korvane". Creates nothing.
std::filesystem::path settings();

// [any thread] The settings folder's "presets".
std::filesystem::path presets_root();

// [any thread] The file-name form of a preset or kind name: white space trimmed from both ends; letters and
// digits of any script, space and & ' + - . _ kept; every other character (and every byte that is not valid
// UTF-8) turned into "_"; "preset" when nothing is left. Case is kept and the length is not limited, so a very
// long name gives a file name the system refuses when the preset is written.
std::string file_stem(std::string_view name);

// [any thread] The folder of a kind's presets: presets root / file_stem(kind), where the stems "." and ".." have
// their dots turned into "_" so that no kind names the presets root or a folder above it.
// Moves the old kind's presets first (migrate_legacy); does not create the folder.
std::filesystem::path dir(std::string_view kind);

// [any thread] The file of a preset: dir(kind) / (file_stem(name) + ".json").
std::filesystem::path path(std::string_view kind, std::string_view name);

namespace detail {
// dir and path without running the migration, for the module's own operations that have run it already.
std::filesystem::path kind_dir(std::string_view kind);
std::string file_name(std::string_view name);
}  // namespace detail

}  // namespace fx_presets
