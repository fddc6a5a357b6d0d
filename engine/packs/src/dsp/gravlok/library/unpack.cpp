#include "dsp/gravlok/library/unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/background.h"
#include "core/system_text.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/set_aside.h"
#include "fx_presets/files.h"

namespace dsp::gravlok::library {
namespace {

namespace fs = std::filesystem;

struct ProbeSlot {
    std::mutex mutex;
    UnpackProbe probe;
};

// Never destroyed: the install thread copies it while a host that exits without deinit may run the exit
// handlers.
ProbeSlot& probe_slot() {
    static ProbeSlot* slot = new ProbeSlot;
    return *slot;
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
                                   core::system_text(err)));
}

// The unpacking of one pack into a temporary folder of the kits folder. Every folder and file below it is made
// relative to an open handle of its parent, never through a link: a link put into the tree while it is being
// written (by another process of the user's) makes the unpack fail instead of leading the writes elsewhere, and
// the whole tree is checked for links once more before it is moved into place. The kits folder itself may be a
// link to a folder.
class Unpacking {
public:
    Unpacking(const fs::path& kits, std::string folder) : kits_(kits), folder_(std::move(folder)) {
        ProbeSlot& slot = probe_slot();
        std::lock_guard lock(slot.mutex);
        probe_ = slot.probe;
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
            const std::string name = set_aside::hidden_name("installing", folder_);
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
            if (core::background::stopping()) return closing();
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

    // Proves the tree holds only folders and files of its own, marks it as ours, then moves it to the kit's
    // folder under the folder's lock, so that installs in other processes never interleave their renames. What
    // stands at the name goes by the kits folder's rule (keep.h): an unchanged kit of ours is set aside, replaced
    // and removed (it comes back when the new one cannot be moved in, or is kept under a visible name when
    // something took its place meanwhile); anything else is moved to a visible name and said; an entry that
    // cannot be opened stops the install with nothing changed.
    core::Result<fs::path> finish() {
        if (auto plain = only_plain(temp_.get(), temp_path()); !plain) return core::error(plain.error());
        if (const int err = keep::mark(temp_.get()); err != 0) {
            return step_failed("cannot write", temp_path() / std::string(keep::kMarker), err);
        }
        const fs::path final_dir = kits_ / folder_;
        const fs::path lock_path = set_aside::lock_file(kits_, folder_);
        if (int err = probe("lock", lock_path)) return step_failed("cannot lock", lock_path, err);
        std::optional<set_aside::FolderLock> lock;
        lock.emplace(lock_path, set_aside::FolderLock::Wait::yes);
        if (lock->stopped()) {
            return core::error(fmt::format(
                "the install was stopped: the plug-in is closing while another process's install of this pack "
                "holds {}",
                fx_presets::files::shown(lock_path)));
        }
        if (lock->timed_out()) {
            return core::error(fmt::format("another process's install of this pack held {} for {} (a process that "
                                           "stopped or hangs): the pack was not installed; nothing was changed",
                                           fx_presets::files::shown(lock_path),
                                           set_aside::patience_text(set_aside::lock_patience())));
        }
        if (lock->error() != 0) return step_failed("cannot lock", lock_path, lock->error());
        keep::recover(root_.get(), kits_, folder_);
        const keep::Look at = keep::look(root_.get(), folder_);
        if (at.stands == keep::Stands::unknown) {
            return core::error(fmt::format("cannot open {} ({}): nothing was changed",
                                           fx_presets::files::shown(final_dir),
                                           core::system_text(at.error)));
        }
        std::string aside;  // our installed copy, set aside until the new one is in place
        std::string kept;   // what else stood there, kept under a visible name
        if (at.stands == keep::Stands::other && keep::empty_tree(root_.get(), folder_)) {
            keep::remove_tree(root_.get(), folder_);  // folders only: nothing is lost
            if (keep::look(root_.get(), folder_).stands != keep::Stands::nothing) {
                return core::error(fmt::format("cannot remove the empty folders at {}; nothing else was changed",
                                               fx_presets::files::shown(final_dir)));
            }
        } else if (at.stands == keep::Stands::kit &&
                   (keep::ours(root_.get(), folder_) || keep::duplicate(root_.get(), folder_, temp_name_))) {
            // Our unchanged kit, or one whose every file the new copy holds byte for byte (a kit installed before
            // the installer kept its record): replacing it loses nothing.
            aside = set_aside::hidden_name("replacing", folder_);
            if (move(folder_, aside) != 0) {
                return step_failed("cannot move the installed kit aside from", final_dir, errno);
            }
        } else if (at.stands != keep::Stands::nothing) {
            const char* why = at.stands == keep::Stands::kit ? "a kit that this install did not make, or that was "
                                                               "changed since, stood at"
                                                             : "something that is not a kit stood at";
            auto moved = keep::keep_aside(root_.get(), kits_, folder_, folder_, why);
            if (!moved) {
                return core::error(fmt::format("cannot move {} aside: {}; nothing was changed",
                                               fx_presets::files::shown(final_dir), moved.error()));
            }
            kept = *moved;
        }
        int err = probe("move", final_dir);
        if (err == 0 && move(temp_name_, folder_) != 0) err = errno;
        if (err != 0) {
            auto failed = step_failed("cannot move the kit into place at", final_dir, err);
            const std::string& back = aside.empty() ? kept : aside;
            if (back.empty() || move(back, folder_) == 0) return failed;
            if (!kept.empty()) {
                return core::error(fmt::format("{}; what stood there is kept at {}", failed.message,
                                               fx_presets::files::shown(kits_ / kept)));
            }
            // Something stands at the kit's name now: the installed copy stays under a visible name.
            auto moved = keep::keep_aside(root_.get(), kits_, aside, folder_, "the install could not put back");
            return core::error(fmt::format("{}; the installed copy was kept at {}", failed.message,
                                           fx_presets::files::shown(kits_ / (moved ? *moved : aside))));
        }
        moved_ = true;
        // The replaced copy goes once the lock is free (scans wait for it): its name carries this live process's
        // id, so no recovery takes it meanwhile.
        lock.reset();
        if (!aside.empty()) {
            // Changed while it was set aside: it is the user's now, and stays.
            if (keep::ours(root_.get(), aside) || keep::duplicate(root_.get(), aside, folder_)) {
                keep::remove_tree(root_.get(), aside);
            } else {
                (void)keep::keep_aside(root_.get(), kits_, aside, folder_,
                                       "the kit replaced by the install was changed at");
            }
        }
        return final_dir;
    }

private:
    int probe(std::string_view step, const fs::path& path) const { return probe_ ? probe_(step, path) : 0; }

    // [under the folder's lock] A rename that never replaces what stands at the new name (set_aside::move),
    // through the test probe.
    int move(const std::string& from, const std::string& to) const {
        return set_aside::move(root_.get(), from, to, probe("rename", kits_ / to));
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

}  // namespace

core::Error closing() { return core::error("the install was stopped: the plug-in is closing"); }

core::Result<fs::path> place(const fs::path& kits, const std::string& folder, const std::vector<Placement>& entries,
                             const std::function<core::Status(const fs::path&)>& check) {
    Unpacking unpacking(kits, folder);
    if (auto begun = unpacking.begin(); !begun) return core::error(begun.error());
    for (const Placement& e : entries) {
        if (core::background::stopping()) return closing();
        if (auto written = unpacking.write(*e.item, e.relative); !written) return core::error(written.error());
    }
    if (auto checked = check(unpacking.temp_path()); !checked) return core::error(checked.error());
    if (core::background::stopping()) return closing();
    return unpacking.finish();
}

void remove_leftovers(const fs::path& kits, std::string_view id) {
    for (const std::string& name : set_aside::names_in(kits)) {
        if (const long pid = set_aside::pid_in(name, ".installing-", id); pid != 0 && set_aside::process_gone(pid)) {
            std::error_code ignored;
            fs::remove_all(kits / name, ignored);
        }
    }
}

void set_unpack_probe(UnpackProbe probe) {
    ProbeSlot& slot = probe_slot();
    std::lock_guard lock(slot.mutex);
    slot.probe = std::move(probe);
}

}  // namespace dsp::gravlok::library
