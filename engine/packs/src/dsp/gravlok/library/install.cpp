#include "dsp/gravlok/library/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <random>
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
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/pack_index.h"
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

Installs& installs() {
    static Installs state;
    return state;
}

struct Attempted {
    std::mutex mutex;
    std::set<std::tuple<fs::path, std::string, std::string>> tried;
};

Attempted& attempted() {
    static Attempted state;
    return state;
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

// The id's record after its install ended: done with the kit's folder, or failed with the reason.
void settle(std::string_view id, const core::Result<fs::path>& result) {
    update(id, [&](InstallStatus& r) {
        if (result) {
            r.stage = "done";
            r.path = *result;
            r.error.reset();
        } else {
            r.stage = "failed";
            r.error = core::lossy_utf8(result.error());
        }
    });
}

void mark_downloading(InstallStatus& r) {
    r.stage = "downloading";
    r.error.reset();
    r.bytes = 0;
    r.missing = false;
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
    return core::error(fmt::format("an install of '{}' is already running", id));
}

// A hidden name beside the kits that nobody can guess ahead: the process id (so that leftovers of a dead
// process can be told apart) and 64 random bits. Whoever makes it must do so with a call that fails when the
// name is taken.
std::string hidden_leaf(std::string_view what, std::string_view id) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) {
        static std::atomic<std::uint64_t> fallback{0};
        random = std::uint64_t(std::random_device{}()) << 32 ^ std::random_device{}() ^ fallback.fetch_add(1);
    }
    return fmt::format(".{}-{}-{}-{:016x}", what, id, ::getpid(), random);
}

// Removes what installs of this pack left beside the kits when their process ended mid-way (a crash, a kill):
// hidden folders of this pack whose process id no longer runs. Folders of running installs are left alone.
void remove_leftovers(const fs::path& kits, std::string_view id) {
    std::error_code ec;
    for (fs::directory_iterator it(kits, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (std::string_view what : {".installing-", ".replacing-"}) {
            const std::string prefix = std::string(what) + std::string(id) + "-";
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string_view rest = std::string_view(name).substr(prefix.size());
            long pid = 0;
            const auto [after, bad] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
            if (bad != std::errc{} || after == rest.data() + rest.size() || *after != '-' || pid <= 0) continue;
            if (after + 1 != rest.data() + rest.size() &&
                std::all_of(after + 1, rest.data() + rest.size(), [](char c) { return std::isalnum(std::uint8_t(c)); }) &&
                ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    }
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

// An exclusive lock on a pack's folder among processes: the file ".lock-{folder}" in the kits folder, held with
// flock and removed by its holder before letting go. A waiter that wakes on a file already removed takes the
// lock again on the new one.
class FolderLock {
public:
    FolderLock(const fs::path& kits, std::string_view folder) : path_(kits / fmt::format(".lock-{}", folder)) {
        for (;;) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd_ < 0) {
                error_ = errno;
                return;
            }
            int rc;
            do {
                rc = ::flock(fd_, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            struct stat held {};
            struct stat named {};
            if (rc != 0) {
                error_ = errno;
            } else if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                       held.st_ino == named.st_ino) {
                return;  // locked, and the file is still the one named
            }
            ::close(fd_);
            fd_ = -1;
            if (error_ != 0) return;
        }
    }
    ~FolderLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    int error() const { return error_; }

private:
    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
};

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

std::mutex probe_mutex;
UnpackProbe& probe_slot() {
    static UnpackProbe probe;
    return probe;
}

// An open file descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

core::Error step_failed(std::string_view step, const fs::path& path, int err) {
    return core::error(fmt::format("{} {}: {}", step, fx_presets::files::shown(path),
                                   std::generic_category().message(err)));
}

core::Error stopped() { return core::error("the install was stopped: the plug-in is closing"); }

// The unpacking of one pack into a temporary folder of the kits folder. Every folder and file below it is made
// relative to an open handle of its parent, never through a link: a link put into the tree while it is being
// written (by another process of the user's) makes the unpack fail instead of leading the writes elsewhere, and
// the whole tree is checked for links once more before it is moved into place. The kits folder itself may be a
// link to a folder.
class Unpacking {
public:
    Unpacking(const fs::path& kits, std::string folder) : kits_(kits), folder_(std::move(folder)) {
        std::lock_guard lock(probe_mutex);
        probe_ = probe_slot();
    }
    Unpacking(const Unpacking&) = delete;
    Unpacking& operator=(const Unpacking&) = delete;
    // A failed unpack leaves nothing behind (remove_all takes a link away, never what it points to).
    ~Unpacking() {
        if (temp_name_.empty() || moved_) return;
        std::error_code ec;
        fs::remove_all(kits_ / temp_name_, ec);
    }

    core::Status begin() {
        std::error_code ec;
        fs::create_directories(kits_, ec);
        if (ec) return step_failed("cannot create the kits folder", kits_, ec.value());
        root_ = Fd(::open(kits_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_) return step_failed("cannot open the kits folder", kits_, errno);
        for (int attempt = 0;; ++attempt) {
            const std::string name = hidden_leaf("installing", folder_);
            int err = probe("folder", kits_ / name);
            if (err == 0 && ::mkdirat(root_.get(), name.c_str(), 0755) != 0) err = errno;
            if (err == 0) {
                temp_name_ = name;
                break;
            }
            if (err != EEXIST || attempt == 15) {
                return step_failed("cannot create the temporary folder", kits_ / name, err);
            }
        }
        temp_ = Fd(::openat(root_.get(), temp_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!temp_) return step_failed("cannot open the temporary folder", temp_path(), errno);
        return core::Ok{};
    }

    fs::path temp_path() const { return kits_ / temp_name_; }

    // Writes one entry at `relative` (a safe path) below the temporary folder.
    core::Status write(const unzip::Item& item, const fs::path& relative) {
        fs::path at = temp_path();
        Fd parent;
        int dir = temp_.get();
        const fs::path leaf = relative.filename();
        for (const fs::path& part : relative.parent_path()) {
            at /= part;
            int err = probe("folder", at);
            if (err == 0 && ::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) err = errno;
            if (err != 0) return step_failed("cannot create the folder", at, err);
            Fd next(::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                const int err = errno;
                struct stat st {};
                if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    return core::error(fmt::format("cannot create the folder {}: a link stands there",
                                                   fx_presets::files::shown(at)));
                }
                return step_failed("cannot create the folder", at, err);
            }
            parent = std::move(next);
            dir = parent.get();
        }
        const fs::path target = at / leaf;
        if (int err = probe("file", target)) return step_failed("cannot write", target, err);
        // A new file, never one reached through a link or another name of a file elsewhere (a hard link): what
        // stands at the name (an earlier entry of the same name, or something planted) is taken away first.
        constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        Fd file(::openat(dir, leaf.c_str(), kFlags, 0644));
        if (!file && errno == EEXIST) {
            if (::unlinkat(dir, leaf.c_str(), 0) != 0) return step_failed("cannot write", target, errno);
            file = Fd(::openat(dir, leaf.c_str(), kFlags, 0644));
        }
        if (!file) return step_failed("cannot write", target, errno);
        auto written = unzip::extract(item, [&](std::span<const std::uint8_t> piece) -> core::Status {
            // A long entry is cut short too when the plug-in is closing.
            if (core::background::stopping()) return stopped();
            std::size_t done = 0;
            while (done < piece.size()) {
                const ssize_t n = ::write(file.get(), piece.data() + done, piece.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return step_failed("cannot write", target, n < 0 ? errno : EIO);
                done += std::size_t(n);
            }
            return core::Ok{};
        });
        if (!written) return written;
        if (::fsync(file.get()) != 0) return step_failed("cannot write", target, errno);
        if (::close(file.release()) != 0) return step_failed("cannot write", target, errno);
        if (int err = probe("written", target)) return step_failed("cannot write", target, err);
        return core::Ok{};
    }

    // Proves the tree holds only folders and files of its own, then moves it to the kit's folder; the old copy
    // of the kit is put aside first and comes back when the new one cannot be moved in. The move holds the
    // folder's lock, so installs in other processes never interleave their renames.
    core::Result<fs::path> finish() {
        if (auto plain = only_plain(temp_.get(), temp_path()); !plain) return core::error(plain.error());
        const fs::path final_dir = kits_ / folder_;
        if (int err = probe("move", final_dir)) return step_failed("cannot move the kit into place at", final_dir, err);
        const FolderLock lock(kits_, folder_);
        if (lock.error() != 0) {
            return step_failed("cannot lock", kits_ / fmt::format(".lock-{}", folder_), lock.error());
        }
        std::string aside;
        struct stat st {};
        if (::fstatat(root_.get(), folder_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            aside = hidden_leaf("replacing", folder_);
            if (move(folder_, aside) != 0) return step_failed("cannot move the installed kit aside from", final_dir, errno);
        }
        if (move(temp_name_, folder_) != 0) {
            const int err = errno;
            if (!aside.empty()) (void)move(aside, folder_);
            return step_failed("cannot move the kit into place at", final_dir, err);
        }
        moved_ = true;
        std::error_code ec;
        if (!aside.empty()) fs::remove_all(kits_ / aside, ec);
        return final_dir;
    }

private:
    int probe(std::string_view step, const fs::path& path) const { return probe_ ? probe_(step, path) : 0; }

    // Renames within the kits folder without replacing anything that stands at the new name; where the file
    // system cannot promise that, a plain rename (the kit's folder was put aside under its lock).
    int move(const std::string& from, const std::string& to) const {
        if (::renameat2(root_.get(), from.c_str(), root_.get(), to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
        return ::renameat(root_.get(), from.c_str(), root_.get(), to.c_str());
    }

    // Fails on anything below the open folder that is not a folder or a file of its own: a link, a device, a
    // FIFO, a socket, or a file with another name elsewhere.
    static core::Status only_plain(int folder, const fs::path& shown_as) {
        const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return step_failed("cannot read the unpacked kit", shown_as, errno);
        DIR* dir = ::fdopendir(listing);
        if (!dir) {
            const int err = errno;
            ::close(listing);
            return step_failed("cannot read the unpacked kit", shown_as, err);
        }
        struct Close {
            DIR* d;
            ~Close() { ::closedir(d); }
        } close{dir};
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            const fs::path path = shown_as / std::string(name);
            struct stat st {};
            if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return step_failed("cannot read the unpacked kit", path, errno);
            }
            if (S_ISLNK(st.st_mode)) {
                return core::error(fmt::format("the unpacked kit holds a link: {}", fx_presets::files::shown(path)));
            }
            if (S_ISDIR(st.st_mode)) {
                const Fd sub(::openat(folder, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) return step_failed("cannot read the unpacked kit", path, errno);
                if (auto inner = only_plain(sub.get(), path); !inner) return inner;
            } else if (!S_ISREG(st.st_mode)) {
                return core::error(
                    fmt::format("the unpacked kit holds a special file: {}", fx_presets::files::shown(path)));
            } else if (st.st_nlink != 1) {
                return core::error(fmt::format("the unpacked kit holds a file linked from elsewhere: {}",
                                               fx_presets::files::shown(path)));
            }
            errno = 0;
        }
        if (errno != 0) return step_failed("cannot read the unpacked kit", shown_as, errno);
        return core::Ok{};
    }

    fs::path kits_;
    std::string folder_;
    UnpackProbe probe_;
    Fd root_;
    Fd temp_;
    std::string temp_name_;
    bool moved_ = false;
};

// Unpacks the kit into a temporary folder of the kits folder an entry at a time, straight to disk, proves it is
// a kit and moves it to the folder named `folder`. Stops between entries, and within one, when the plug-in is
// closing.
core::Result<fs::path> unpack(const std::vector<unzip::Item>& entries, const std::string& prefix,
                              const fs::path& kits, const std::string& folder) {
    Unpacking unpacking(kits, folder);
    if (auto begun = unpacking.begin(); !begun) return core::error(begun.error());
    for (const unzip::Item& e : entries) {
        if (core::background::stopping()) return stopped();
        if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(e.name).substr(prefix.size());
        if (skipped(rest)) continue;
        const auto relative = unzip::safe_path(rest);
        if (!relative) return core::error(fmt::format("unsafe path in pack: {}", e.name));
        if (auto written = unpacking.write(e, *relative); !written) return core::error(written.error());
    }

    auto kit = kit::Manifest::read(unpacking.temp_path());
    if (!kit) return core::error(kit.error());
    if (auto file = sample_outside(*kit)) {
        return core::error(fmt::format("the kit names a sample outside its folder: {}", *file));
    }
    if (core::background::stopping()) return stopped();
    return unpacking.finish();
}

void set_thread_name() { ::pthread_setname_np(::pthread_self(), kThreadName); }

// The install of a claimed id: install_inner, then the id's record and the change notice.
core::Result<fs::path> finish(const fs::path& kits, const std::string& url, const std::string& id) {
    auto result = install_inner(kits, url, id);
    settle(id, result);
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
    return o;
}

void install_async(fs::path kits, std::string url, std::string id) {
    {
        std::lock_guard lock(installs().mutex);
        if (!installs().running.emplace(id).second) return;
        mark_downloading(record(id));
    }
    try {
        core::background::start([kits = std::move(kits), url = std::move(url), id]() {
            set_thread_name();
            // Nothing may escape a detached thread: whatever is thrown ends this install, not the process.
            try {
                (void)finish(kits, url, id);
            } catch (const std::exception& e) {
                update(id, [&](InstallStatus& r) {
                    r.stage = "failed";
                    r.error = e.what();
                });
            }
            release(id);
        });
    } catch (const std::system_error& e) {
        std::lock_guard lock(installs().mutex);
        InstallStatus& r = record(id);
        r.stage = "failed";
        r.error = fmt::format("cannot start the install: {}", e.what());
        installs().running.erase(id);
    }
}

core::Result<fs::path> install(const fs::path& kits, const std::string& url, const std::string& id) {
    if (!claim(id)) return already_running(id);
    auto result = finish(kits, url, id);
    release(id);
    return result;
}

namespace {

core::Result<fs::path> install_pack(const fs::path& kits, const std::string& url, const std::string& id) {
    auto find = [&](const std::vector<PackInfo>& packs) -> const PackInfo* {
        for (const PackInfo& p : packs) {
            if (p.id == id || core::equals_ignoring_ascii_case(p.name, id)) return &p;
        }
        return nullptr;
    };
    auto cached = pack_index(kits, url, false);
    std::vector<PackInfo> packs = cached ? std::move(cached).value() : std::vector<PackInfo>{};
    bool listed = false;
    for (const PackInfo& p : packs) listed = listed || p.id == id;
    if (!listed) {
        auto fresh = pack_index(kits, url, true);
        if (!fresh) return core::error(fresh.error());
        packs = std::move(fresh).value();
    }

    const PackInfo* found = find(packs);
    if (!found) {
        update(id, [](InstallStatus& r) { r.missing = true; });
        std::string ids;
        for (const PackInfo& p : packs) ids += (ids.empty() ? "" : ", ") + p.id;
        return core::error(fmt::format("no pack '{}' in the index. Packs: {}", id, ids));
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
    if (!folder) return core::error(fmt::format("pack id '{}' is not a folder name", pack.id));
    const std::string sha = std::string(core::trim_ascii(pack.sha256));
    if (sha.empty() && is_network(url)) {
        return core::error(fmt::format("pack '{}' has no sha256 in the index, so its download cannot be checked",
                                       pack.id));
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

        if (core::background::stopping()) return stopped();
        remove_leftovers(kits, *folder);
        return unpack(*list, *prefix, kits, *folder);
    }();

    if (separate) settle(pack.id, outcome);
    return outcome;
}

}  // namespace

core::Result<fs::path> install_inner(const fs::path& kits, const std::string& url, const std::string& id) {
    auto result = install_pack(kits, url, id);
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
    if (find_installed(kits, id)) return;
    // A folder of that name that does not read as a kit holds the user's files: an install would replace it.
    if (const auto folder = folder_of(id)) {
        std::error_code ec;
        if (fs::symlink_status(kits / *folder, ec).type() != fs::file_type::not_found && !ec) return;
    }
    {
        std::lock_guard lock(attempted().mutex);
        if (!attempted().tried.emplace(kits, url, id).second) return;
    }
    install_async(std::move(kits), std::move(url), id);
}

void set_unpack_probe(UnpackProbe probe) {
    std::lock_guard lock(probe_mutex);
    probe_slot() = std::move(probe);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace dsp::gravlok::library
