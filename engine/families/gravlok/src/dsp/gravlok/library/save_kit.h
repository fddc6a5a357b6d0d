// Saving the kit a drum sampler plays as a new, self-contained user kit: every sample converted (or copied) into
// the kit's own "samples" folder as FLAC at 48 kHz, the quiet before a hit cut alike from all the samples that
// sound together (as far as the pads' starts allow), a new kit document with the kit's own pad and mic settings
// and the user's over them, prepared in a temporary folder and moved into place at the end. Blocking file I/O
// on the caller's thread (a command worker). Depends on the kit documents, the state document and the
// audio-file services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/gravlok/state/state.h"

namespace dsp::gravlok::library {

// [caller's thread] The new kit folder, or the error. The kit replaces the user kit of the same name (trimmed,
// compared in any case, as lookups compare names) in its folder, once the new one is complete; a kit of a new
// name goes to the first free folder "{folder_name(name)}", "{...}-2", ... (kits.h), so that names that give one
// folder name never replace each other. Its id is its folder's name; its name is the name as given, trimmed.
// Saves into one user folder run one at a time, among threads and processes (the lock file ".korvane-lock" there,
// then the kit folder's lock for the renames; a save whose waits on other holders add up to
// set_aside::lock_patience() gives up, changing nothing). A failed
// save leaves neither its temporary folder nor a changed kit behind; one that ends between its renames leaves
// copies that the next scan puts back (keep.h).
core::Result<std::filesystem::path> save_user_kit(const std::filesystem::path& root, const state::State& state,
                                                  std::string_view name, const std::optional<std::string>& category);

// [any thread] Writes the channels (the first two; all as long as the first) as 24-bit FLAC at the rate.
core::Status write_flac24(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                          std::uint32_t rate);

}  // namespace dsp::gravlok::library
