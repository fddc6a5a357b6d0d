// Writing a pack's kit into the kits folder without ever writing through a link: a temporary folder under a
// name nobody can guess, made only if the name is free; every folder and file below it made relative to an open
// handle of its parent without following links; the finished tree proven free of links, special files and
// second names of files, then moved into place under the pack's lock. The installer's thread only. Depends on
// core (results, background), unzip and the services (paths in messages).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/gravlok/unzip.h"

namespace dsp::gravlok::library {

// One entry to write: the archive's item and its safe path below the kit's folder.
struct Placement {
    const unzip::Item* item;
    std::filesystem::path relative;
};

// The error of an install cut short because the plug-in is closing.
core::Error closing();

// [installer thread] Removes the temporary folders that installs of the pack `id` left in `kits` when their
// process ended mid-way (a crash, a kill); folders of running installs stay. Copies of an installed kit that an
// install set aside are never removed here: set_aside::recover puts them back, or removes them once replaced,
// under the pack's lock (`place` runs it for its pack, every install start and library scan for every pack).
void remove_leftovers(const std::filesystem::path& kits, std::string_view id);

// [installer thread] Writes the entries into a new temporary folder of `kits`, calls `check` on it (the kit must
// read), and moves it to kits/folder, replacing an installed copy only then. Stops between entries, within one,
// and while waiting for the pack's lock that another process holds, when the plug-in is closing. A failure
// leaves nothing behind, and the installed copy in place or kept under a name that the error gives; its message
// names the step and the path, the system's text last ("cannot write {path}: {reason}").
core::Result<std::filesystem::path> place(const std::filesystem::path& kits, const std::string& folder,
                                          const std::vector<Placement>& entries,
                                          const std::function<core::Status(const std::filesystem::path&)>& check);

}  // namespace dsp::gravlok::library
