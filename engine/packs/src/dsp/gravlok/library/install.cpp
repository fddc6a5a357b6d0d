#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/set_aside.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/background.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/changes.h"
#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/pack_index.h"
#include "dsp/gravlok/library/unpack.h"
#include "dsp/gravlok/unzip.h"
#include "fx_presets/files.h"

namespace dsp::gravlok::library {
namespace {

namespace fs = std::filesystem;

// Linux keeps 15 bytes of a thread name: the library's threads drop "gravlok" to "gk".
constexpr const char* kThreadName = "gk-pack-install";
// The longest pack id: the hidden names built from it (".installing-{id}-{pid}-{n}") must stay within the
// 255 bytes a file name may have.
constexpr std::size_t kMaxIdBytes = 200;

struct Installs {
    std::mutex mutex;
    std::map<std::string, InstallStatus, std::less<>> records;
    // Ids (requested and pack ids) whose install is running: a second install of one of them would share its
    // folders and race it to the final rename.
    std::set<std::string, std::less<>> running;
};

// Never destroyed: the install thread may still update it while a host that exits without deinit runs the exit
// handlers.
Installs& installs() {
    static Installs* state = new Installs;
    return *state;
}

struct Attempted {
    std::mutex mutex;
    std::set<std::tuple<fs::path, std::string, std::string>> tried;
};

// Never destroyed, as the installs: a host may create a drum sampler on a thread of its own while it exits.
Attempted& attempted() {
    static Attempted* state = new Attempted;
    return *state;
}

// The id's record, inserted as a fresh download when absent. Call under the status mutex.
InstallStatus& record(std::string_view id) {
    auto& records = installs().records;
    auto it = records.find(id);
    if (it == records.end()) {
        InstallStatus fresh;
        fresh.id = std::string(id);
        fresh.stage = "downloading";
        fresh.name = name_from_id(id);
        it = records.emplace(std::string(id), std::move(fresh)).first;
    }
    return it->second;
}

template <class F>
void update(std::string_view id, F&& change) {
    std::lock_guard lock(installs().mutex);
    change(record(id));
}

// The id's record after its install ended: done with the kit's folder, or failed with the reason, and what the
// kits folder's rule said meanwhile.
void settle(std::string_view id, const core::Result<fs::path>& result, const std::vector<std::string>& notes = {}) {
    update(id, [&](InstallStatus& r) {
        r.notes.clear();
        for (const std::string& n : notes) r.notes.push_back(core::lossy_utf8(n));
        if (result) {
            r.stage = "done";
            r.path = *result;
            r.error.reset();
        } else {
            r.stage = "failed";
            r.error = core::lossy_utf8(result.error());
        }
    });
    if (!result) install_failed_now(id, core::lossy_utf8(result.error()));
}

void mark_downloading(InstallStatus& r) {
    r.stage = "downloading";
    r.error.reset();
    r.bytes = 0;
    r.missing = false;
    r.notes.clear();
}

// Claims an id for one install; false when another holds it.
bool claim(std::string_view id) {
    std::lock_guard lock(installs().mutex);
    return installs().running.emplace(id).second;
}

void release(std::string_view id) {
    std::lock_guard lock(installs().mutex);
    auto& running = installs().running;
    if (auto it = running.find(id); it != running.end()) running.erase(it);
}

core::Error already_running(std::string_view id) {
    return core::error(fmt::format("an install of '{}' is already running", core::shown_text(id, false)));
}

// The folder a pack id names directly in the kits folder: one plain component, spelled exactly as the id (so
// "user/" or "a/." are not taken for "user" or "a"), with no control character (a NUL would cut it at the
// system), never hidden, never the user kits' folder in any letter case, and short enough for the hidden names
// built from it.
std::optional<std::string> folder_of(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes || id.front() == '.') return std::nullopt;
    if (std::any_of(id.begin(), id.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    const auto path = unzip::safe_path(id);
    if (!path || std::distance(path->begin(), path->end()) != 1 || path->native() != id) return std::nullopt;
    if (core::equals_ignoring_ascii_case(id, "user")) return std::nullopt;
    return std::string(id);
}

bool is_network(std::string_view url) {
    return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://";
}

// A sample path of a downloaded kit that reaches outside its folder: absolute, from the home folder, or
// climbing through "..".
bool outside_folder(std::string_view file) {
    if (file.empty()) return false;
    if (file.front() == '/' || file.substr(0, 2) == "~/") return true;
    std::size_t at = 0;
    while (at <= file.size()) {
        std::size_t slash = file.find('/', at);
        if (slash == std::string_view::npos) slash = file.size();
        if (file.substr(at, slash - at) == "..") return true;
        at = slash + 1;
    }
    return false;
}

std::optional<std::string> sample_outside(const kit::Manifest& kit) {
    for (const kit::PadDef& pad : kit.pads) {
        for (const kit::LayerDef& layer : pad.layers) {
            for (const kit::RrDef& rr : layer.rr) {
                for (const auto& [mic, file] : rr.files) {
                    if (outside_folder(file)) return file;
                }
            }
        }
    }
    return std::nullopt;
}

// The prefix of the archive's kit: "" when "kit.json" lies at its root, "<folder>/" for the first kit.json one
// folder down; none when there is neither.
std::optional<std::string> kit_prefix(const std::vector<unzip::Item>& entries) {
    for (const unzip::Item& e : entries) {
        if (e.name == "kit.json") return std::string();
    }
    constexpr std::string_view tail = "/kit.json";
    for (const unzip::Item& e : entries) {
        const std::string_view n = e.name;
        if (n.size() > 8 && n.size() >= tail.size() && n.substr(n.size() - tail.size()) == tail &&
            std::count(n.begin(), n.end(), '/') == 1) {
            return std::string(n.substr(0, n.size() - 8));
        }
    }
    return std::nullopt;
}

bool skipped(std::string_view rest) {
    if (rest.substr(0, 8) == "__MACOSX") return true;
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return last.size() >= 2 && last.substr(0, 2) == "._";
}

// Writes the kit's entries (those below the prefix, Mac resource files left out) into its folder of the kits
// folder, once the unpacked folder has read as a kit whose samples stay inside it. Every entry's path is
// checked before anything is written.
core::Result<fs::path> unpack(const std::vector<unzip::Item>& entries, const std::string& prefix,
                              const fs::path& kits, const std::string& folder) {
    std::vector<Placement> chosen;
    for (const unzip::Item& e : entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(e.name).substr(prefix.size());
        if (skipped(rest)) continue;
        auto relative = unzip::safe_path(rest);
        if (!relative) return core::error(fmt::format("unsafe path in pack: {}", e.name));
        // The installer's own record ("./.korvane-installed" too) is never taken from an archive.
        if (relative->native() == keep::kMarker) continue;
        chosen.push_back(Placement{&e, std::move(*relative)});
    }
    return place(kits, folder, chosen, [](const fs::path& temp) -> core::Status {
        auto kit = kit::Manifest::read(temp);
        if (!kit) return core::error(kit.error());
        if (auto file = sample_outside(*kit)) {
            return core::error(fmt::format("the kit names a sample outside its folder: {}", *file));
        }
        return core::Ok{};
    });
}

void set_thread_name() { ::pthread_setname_np(::pthread_self(), kThreadName); }

// The install of a claimed id: install_inner, then the id's record and the change notice.
core::Result<fs::path> finish(const fs::path& kits, const std::string& url, const std::string& id, Asked asked) {
    keep::Collect said;
    auto result = install_inner(kits, url, id, asked);
    settle(id, result, said.lines());
    if (result) {
        const fs::path last = result->filename();
        const std::string folder = last.empty() ? id : core::lossy_utf8(last.native());
        installed_now(folder);
        if (folder != id) installed_now(id);
    }
    return result;
}

}  // namespace

nlohmann::json status_json(const InstallStatus& s) {
    nlohmann::json o = nlohmann::json::object();
    // A reply is JSON text: whatever bytes an index or a server put in a record go out as valid UTF-8.
    o["id"] = core::lossy_utf8(s.id);
    o["stage"] = core::lossy_utf8(s.stage);
    o["bytes"] = s.bytes;
    o["total"] = s.total;
    o["error"] = s.error ? nlohmann::json(core::lossy_utf8(*s.error)) : nlohmann::json(nullptr);
    o["path"] = s.path ? nlohmann::json(core::lossy_utf8(s.path->native())) : nlohmann::json(nullptr);
    o["name"] = core::lossy_utf8(s.name);
    o["missing"] = s.missing;
    nlohmann::json notes = nlohmann::json::array();
    for (const std::string& n : s.notes) notes.push_back(core::lossy_utf8(n));
    o["notes"] = std::move(notes);
    return o;
}

void install_async(fs::path kits, std::string url, std::string id, Asked asked) {
    {
        std::lock_guard lock(installs().mutex);
        if (!installs().running.emplace(id).second) return;
        mark_downloading(record(id));
    }
    try {
        core::background::start([kits = std::move(kits), url = std::move(url), id, asked]() {
            set_thread_name();
            // Nothing may escape a detached thread: whatever is thrown ends this install, not the process.
            try {
                (void)finish(kits, url, id, asked);
            } catch (const std::exception& e) {
                update(id, [&](InstallStatus& r) {
                    r.stage = "failed";
                    r.error = e.what();
                });
                install_failed_now(id, core::lossy_utf8(e.what()));
            }
            release(id);
        });
    } catch (const std::system_error& e) {
        const std::string why = fmt::format("cannot start the install: {}", e.what());
        {
            std::lock_guard lock(installs().mutex);
            InstallStatus& r = record(id);
            r.stage = "failed";
            r.error = why;
            installs().running.erase(id);
        }
        install_failed_now(id, core::lossy_utf8(why));
    }
}

core::Result<fs::path> install(const fs::path& kits, const std::string& url, const std::string& id, Asked asked) {
    if (!claim(id)) return already_running(id);
    struct Release {
        const std::string& id;
        ~Release() { release(id); }
    } release_id{id};
    return finish(kits, url, id, asked);
}

namespace {

core::Result<fs::path> install_pack(const fs::path& kits, const std::string& url, const std::string& id,
                                    Asked asked) {
    if (asked == Asked::typed) {
        if (std::optional<std::string> blank = blank_query(id, "pack", "a pack's id or name")) {
            return core::error(std::move(*blank));
        }
    }
    auto cached = pack_index(kits, url, false);
    std::vector<PackInfo> packs = cached ? std::move(cached).value() : std::vector<PackInfo>{};
    bool listed = false;
    for (const PackInfo& p : packs) listed = listed || p.id == id;
    if (!listed) {
        auto fresh = pack_index(kits, url, true);
        if (!fresh) return core::error(fresh.error());
        packs = std::move(fresh).value();
    }

    // The pack the request means: of a stored id, the first of that id; as typed, as kits are looked up (kits.h):
    // the pack named as typed, else the first of the exact id, else the one pack that a looser match finds;
    // several are refused, naming them.
    const PackInfo* found = nullptr;
    if (asked == Asked::stored) {
        const auto of_id = std::find_if(packs.begin(), packs.end(), [&](const PackInfo& p) { return p.id == id; });
        if (of_id != packs.end()) found = &*of_id;
    } else {
        std::vector<Named> named;
        named.reserve(packs.size());
        for (const PackInfo& p : packs) named.push_back({p.id, p.name});
        const Meant meant_packs = meant(named, id);
        if (meant_packs.how == Match::id || meant_packs.at.size() == 1) {
            found = &packs[meant_packs.at.front()];
        } else if (meant_packs.at.size() > 1) {
            std::string which;
            for (const std::size_t i : meant_packs.at) {
                which += fmt::format("{}{} (\"{}\")", which.empty() ? "" : ", ", core::shown_text(packs[i].id, false),
                                     core::shown_text(packs[i].name, false));
            }
            return core::error(
                fmt::format("'{}' could be any of {} packs: {}; give its id", core::shown_text(id, false),
                            meant_packs.at.size(), which));
        }
    }
    if (!found) {
        update(id, [](InstallStatus& r) { r.missing = true; });
        std::string ids;
        for (const PackInfo& p : packs) ids += (ids.empty() ? "" : ", ") + core::shown_text(p.id, false);
        return core::error(fmt::format("no pack '{}' in the index. Packs: {}", core::shown_text(id, false), ids));
    }
    const PackInfo pack = *found;
    update(id, [&](InstallStatus& r) {
        r.name = pack.name;
        r.total = pack.bytes;
        r.missing = false;
    });

    // The id names the kit's folder directly in the kits folder; the final move would otherwise replace
    // whatever else it named (the user kits' folder, a hidden folder).
    const auto folder = folder_of(pack.id);
    if (!folder) return core::error(fmt::format("pack id '{}' is not a folder name", core::shown_text(pack.id, false)));
    const std::string sha = std::string(core::trim_ascii(pack.sha256));
    if (sha.empty() && is_network(url)) {
        return core::error(fmt::format("pack '{}' has no sha256 in the index, so its download cannot be checked",
                                       core::shown_text(pack.id, false)));
    }

    const bool separate = pack.id != id;
    if (separate && !claim(pack.id)) return already_running(pack.id);
    struct Release {
        bool on;
        const std::string& id;
        ~Release() { if (on) release(id); }
    } release_pack{separate, pack.id};

    auto outcome = [&]() -> core::Result<fs::path> {
        {
            std::lock_guard lock(installs().mutex);
            InstallStatus fresh;
            fresh.id = pack.id;
            fresh.stage = "downloading";
            fresh.name = pack.name;
            fresh.total = pack.bytes;
            installs().records[pack.id] = std::move(fresh);
        }
        auto report = [&](std::uint64_t received, std::uint64_t total) {
            for (const std::string* who : {&pack.id, &id}) {
                update(*who, [&](InstallStatus& r) {
                    r.bytes = received;
                    if (total != 0) r.total = total;
                });
            }
        };
        auto archive = fetch(url + pack.id + ".zip", report, pack.bytes > 0 ? pack.bytes : kFetchCap);
        if (!archive) return core::error(archive.error());
        update(pack.id, [](InstallStatus& r) { r.stage = "verifying"; });
        if (pack.bytes > 0 && archive->size() != pack.bytes) {
            return core::error(
                fmt::format("download size {} does not match the index ({})", archive->size(), pack.bytes));
        }
        if (!sha.empty()) {
            const std::string got = sha256_hex(*archive);
            if (!core::equals_ignoring_ascii_case(got, sha)) {
                return core::error(fmt::format(
                    "checksum mismatch: the download is damaged or not the published pack (got {})", got));
            }
        }
        update(pack.id, [](InstallStatus& r) { r.stage = "unpacking"; });
        auto list = unzip::directory(*archive);
        if (!list) return core::error(list.error());
        const auto prefix = kit_prefix(*list);
        if (!prefix) return core::error("the pack has no kit.json");

        if (core::background::stopping()) return closing();
        remove_leftovers(kits, *folder);
        return unpack(*list, *prefix, kits, *folder);
    }();

    if (separate) settle(pack.id, outcome);
    return outcome;
}

}  // namespace

core::Result<fs::path> install_inner(const fs::path& kits, const std::string& url, const std::string& id,
                                     Asked asked) {
    // Any install first puts back the kits that installs of any pack set aside and never moved back.
    set_aside::recover_all(kits);
    auto result = install_pack(kits, url, id, asked);
    // Messages quote what an index, a server or an archive said: they reach replies as valid UTF-8.
    if (!result) return core::error(core::lossy_utf8(result.error()));
    return result;
}

std::vector<InstallStatus> install_status() {
    std::lock_guard lock(installs().mutex);
    std::vector<InstallStatus> out;
    out.reserve(installs().records.size());
    for (const auto& [id, r] : installs().records) out.push_back(r);
    return out;
}

std::optional<InstallStatus> status_of(std::string_view id) {
    std::lock_guard lock(installs().mutex);
    const auto& records = installs().records;
    if (auto it = records.find(id); it != records.end()) return it->second;
    return std::nullopt;
}

void ensure_download(const std::string& id) {
    fs::path kits = kits_root();
    std::string url = packs_url();
    if (find_stored(kits, id, Kind::pack).found()) return;
    // A folder of that name that does not read as a kit holds the user's files: an install would replace it.
    if (const auto folder = folder_of(id)) {
        std::error_code ec;
        if (fs::symlink_status(kits / *folder, ec).type() != fs::file_type::not_found && !ec) return;
    }
    {
        std::lock_guard lock(attempted().mutex);
        if (!attempted().tried.emplace(kits, url, id).second) return;
    }
    install_async(std::move(kits), std::move(url), id, Asked::stored);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    init_network_libraries();  // OpenSSL without its exit handler, as for the downloads
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace dsp::gravlok::library
