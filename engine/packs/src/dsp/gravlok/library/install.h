// The pack installer: a pack id (or display name) becomes an installed kit folder. It finds the pack in the
// index, downloads its archive, checks its size and SHA-256, unpacks it into a temporary folder inside the kits
// folder, proves it is a kit and moves it into place, then tells the library (installed_now). One detached
// thread per install; a process-wide status map keeps one progress record per id for the sampler's commands.
// Never the audio thread. Depends on library/fetch, library/pack_index, library/unpack, unzip and the kits layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace dsp::gravlok::library {

// The progress of one id's install.
struct InstallStatus {
    std::string id;
    std::string stage;        // "downloading", "verifying", "unpacking", "done" or "failed"
    std::uint64_t bytes = 0;  // archive bytes received so far
    std::uint64_t total = 0;  // the index's size, or the download's announced length when it gives one
    std::optional<std::string> error;
    std::optional<std::filesystem::path> path;  // the installed folder once done
    std::string name;                           // the pack's name once found, before that one made from the id
    bool missing = false;                       // the last lookup found no such pack
    std::vector<std::string> notes;             // what the install moved aside, or left alone, and why

    bool operator==(const InstallStatus&) const = default;
};

// [any thread] The record as a JSON object of its nine keys (absent error and path as null, notes a list).
nlohmann::json status_json(const InstallStatus& status);

// How a request names its pack: as a user types it (looked up as kits are, kits.h `meant`: a name, an id, one
// looser match), or as a sampler state stored it (that exact id, nothing else).
enum class Asked { typed, stored };

// [any thread] Marks the id's record as downloading and installs it on a detached thread of its own. While an
// install of the id is running, another request for it changes nothing. A thread that cannot start leaves the
// record failed with the reason.
void install_async(std::filesystem::path kits, std::string url, std::string id, Asked asked = Asked::typed);

// [caller's thread] One install on the calling thread; its outcome also goes to the id's record and, on
// success, to installed_now. Fails at once, touching no record, while another install of the id is running.
core::Result<std::filesystem::path> install(const std::filesystem::path& kits, const std::string& url,
                                            const std::string& id, Asked asked = Asked::typed);

// [caller's thread] The install itself, without the final update of the requested id's record.
core::Result<std::filesystem::path> install_inner(const std::filesystem::path& kits, const std::string& url,
                                                  const std::string& id, Asked asked = Asked::typed);

// [any thread] Copies of every record, ordered by id; a copy of one id's record, or none.
std::vector<InstallStatus> install_status();
std::optional<InstallStatus> status_of(std::string_view id);

// [caller's thread] Installs the pack of exactly this id (a stored id, Asked::stored) in the background unless a
// pack of that id is installed, something already stands at its folder's name in the kits folder (a kit whose
// document does not read keeps its files), or it was already tried in this process (for this kits folder and
// base URL).
void ensure_download(const std::string& id);

// [tests] Called on the installing thread at each step of an unpack, with the step and the path it works on:
// "folder" before a folder is made (the temporary folder included), "file" before an entry's file is made,
// "written" once it is written and closed, "lock" before the pack's lock file is locked (the wait for another
// holder follows), "move" just before the kit is moved into place (an installed copy already put aside), and
// "rename" before each rename within the kits folder, with the new name's path. It may act there (plant a
// file, ask the installs to stop) and returns 0, or an errno value that the step then fails with as if the
// system had given it ("rename" with EINVAL stands for a file system that cannot rename without replacing).
// An empty probe (the default) is never called.
using UnpackProbe = std::function<int(std::string_view step, const std::filesystem::path& path)>;
void set_unpack_probe(UnpackProbe probe);

// [any thread] The SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace dsp::gravlok::library
