#include "core/write_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_access.h"
#include "core/paths.h"
#include "core/system_text.h"
#include "core/utf8.h"
#include "core/write_stream.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return lossy_utf8(p.native()); }

// ".{target's name}.{pid}-{64 random bits}.tmp": hidden, with the extension "tmp" so that no listing takes it for
// what it lists, and telling which target and process it was for. The target's name is cut so that the whole
// stays within a file name's 255 bytes.
fs::path temporary_name(const fs::path& folder, const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        bits = counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ull ^ std::uint64_t(::getpid());
    }
    const std::string name = target.filename().native().substr(0, 160);
    return folder / fmt::format(".{}.{}-{:016x}.tmp", name, ::getpid(), bits);
}

bool special(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

std::atomic<WriteStepHook> step_hook{nullptr};
std::atomic<void*> step_context{nullptr};

void step(WriteStep at, const fs::path& file) {
    if (const WriteStepHook hook = step_hook.load(std::memory_order_acquire)) {
        hook(at, file, step_context.load(std::memory_order_acquire));
    }
}

// Whether two looks at a name saw the same file (the same kind, device and inode).
bool same_entry(const struct stat& a, const struct stat& b) {
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a target leads: the file at the end of its links.
struct Resolved {
    fs::path file;                // absolute, without links (but a link of the process file system, see below)
    bool link_at_target = false;  // the target's own name is a link
    bool through_proc = false;    // `file` is a link of /proc to a pipe, socket or device: only the kernel follows it
    int descriptor = -1;          // `file` is this process's own descriptor (/dev/stdout): that open stream
    uid_t writer = 0;             // the process's effective user id, as the links were judged
    std::string why;              // a link refused: which, and why
};

// Follows the target's links one hop at a time, in its folders too, the way the kernel does for open() (a
// relative link read from the link's own folder, ".." from where a link led), with the protected-link rule at
// every hop; the last name need not exist. 0, or an errno: ELOOP past 40 links, EACCES for a link refused (with
// out.why), the errno of looking at a name.
int resolve(const fs::path& target, Resolved& out) {
    if (target.empty()) return ENOENT;
    fs::path at;
    if (target.is_absolute()) {
        at = "/";
    } else {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
        at = cwd;
    }
    std::vector<std::string> rest;  // the names still to walk, the next one last
    const auto push = [&rest](const fs::path& p) {
        std::vector<std::string> names;
        for (const fs::path& name : p.relative_path()) {
            if (!name.empty() && name != ".") names.push_back(name.native());
        }
        rest.insert(rest.end(), names.rbegin(), names.rend());
    };
    push(target);
    const uid_t writer = out.writer = ::geteuid();
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const bool last = rest.empty();
        const fs::path here = at / name;
        // The process's own descriptor is the stream the user named, whatever its link text says.
        if (last) {
            if (const int fd = own_descriptor(at, name); fd >= 0) {
                out.file = here;
                out.descriptor = fd;
                return 0;
            }
        }
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0) {
            if (errno != ENOENT || !last) return errno;
            out.file = here;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (last) {
                out.file = here;
                return 0;
            }
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            at = here;
            continue;
        }
        if (++links > 40) return ELOOP;
        // The first name walked last is the target's own: a link there means one stands at the target.
        if (last) out.link_at_target = true;
        struct stat folder {};
        if (::stat(at.c_str(), &folder) != 0) return errno;
        if ((folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && st.st_uid != writer &&
            st.st_uid != folder.st_uid) {
            out.why = fmt::format(
                "{} is a link of {} in {}, a folder that every user may write to: links there are followed only "
                "when they are the writer's own or the folder owner's",
                shown(here), user_text(st.st_uid), shown(at));
            return EACCES;
        }
        // A link of /proc to a pipe, a socket or a device (/dev/stdout leads to one) names no file: only the
        // kernel can open what it stands for.
        struct statfs fsinfo {};
        struct stat what {};
        if (last && ::statfs(at.c_str(), &fsinfo) == 0 && fsinfo.f_type == PROC_SUPER_MAGIC &&
            ::stat(here.c_str(), &what) == 0 && special(what.st_mode)) {
            out.file = here;
            out.through_proc = true;
            return 0;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(here.c_str(), text, sizeof text);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        if (std::size_t(n) == sizeof text) return ENAMETOOLONG;
        const fs::path link(std::string(text, std::size_t(n)));
        if (link.is_absolute()) at = "/";
        push(link);
    }
    out.file = at;  // the path ends in a folder (a "..", a link to "/")
    return 0;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the file held in `held` (an O_PATH descriptor) anew, as `flags` say: through its entry in /proc/self/fd,
// which leads to that file whatever stands at its name now.
int reopen(int held, int flags) {
    return ::open(fmt::format("/proc/self/fd/{}", held).c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

const char* kind_text(mode_t mode) {
    return S_ISREG(mode)    ? "file"
           : S_ISFIFO(mode) ? "FIFO"
           : S_ISLNK(mode)  ? "link"
           : S_ISDIR(mode)  ? "folder"
           : S_ISSOCK(mode) ? "socket"
                            : "device";
}

}  // namespace

void set_write_step_hook(WriteStepHook hook, void* context) {
    step_context.store(context, std::memory_order_release);
    step_hook.store(hook, std::memory_order_release);
}

PendingFile::PendingFile(const fs::path& target, Existing existing, Streaming streaming)
    : target_(target), existing_(existing), streaming_(streaming) {
    Resolved where;
    if (const int err = resolve(target, where); err != 0) {
        fail(err, std::move(where.why));
        return;
    }
    resolved_ = where.file;
    link_at_target_ = where.link_at_target;
    if (where.descriptor >= 0) {
        open_descriptor(where.descriptor);
        return;
    }
    const std::string via = link_at_target_ ? fmt::format(" ({}, where its link leads)", shown(resolved_)) : "";
    // The one look at the target: its folder and what stands at its name are held open (O_PATH: nothing is read,
    // written or waited on), and every later choice is made for what is held.
    const int nofollow = where.through_proc ? 0 : O_NOFOLLOW;
    name_ = resolved_.has_filename() ? resolved_.filename().native() : std::string(1, '.');  // "." for "/"
    folder_ = ::open(resolved_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (folder_ < 0) {
        if (errno == ENOTDIR || errno == ELOOP) changed();  // a folder on the way became something else
        else fail(errno);
        return;
    }
    held_ = ::openat(folder_, name_.c_str(), O_PATH | O_CLOEXEC | nofollow);
    struct stat st {};
    if (held_ < 0 ? errno != ENOENT : ::fstat(held_, &st) != 0) {
        fail(errno);
        return;
    }
    const bool there = held_ >= 0;
    if (!where.through_proc) {
        struct stat dir {};
        if (::fstat(folder_, &dir) != 0) {
            fail(errno);
            return;
        }
        folder_looked_ = dir;
        // Its owner may rename anything in it; so may every account that may write it, unless its sticky bit is
        // set (with an ACL, the group bits are its mask, which bounds every account and group it names).
        others_may_move_ =
            dir.st_uid != where.writer || ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0);
    }
    if (there && S_ISLNK(st.st_mode)) {
        changed();  // a link came to stand at the name since its links were followed
        return;
    }
    // A name ending in "/" names a folder, as for a shell: one that is there, or missing, cannot be written as a
    // file, and a file there is not a folder.
    if (!target.native().empty() && target.native().back() == '/') {
        fail(there && !S_ISDIR(st.st_mode) ? ENOTDIR : EISDIR);
        return;
    }
    if (there) looked_ = st;
    step(WriteStep::looked, resolved_);
    if (existing_ == Existing::replace && there) {
        if (S_ISDIR(st.st_mode)) {
            fail(EISDIR, system_text(EISDIR) + via);
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            fail(ENXIO, fmt::format("{} is a socket, which cannot be written as a file", shown(resolved_)));
            return;
        }
        if (folder_looked_) {
            if (std::string why = protected_in_sticky(resolved_, st, resolved_.parent_path(), *folder_looked_);
                !why.empty()) {
                fail(EACCES, std::move(why));
                return;
            }
        }
        if (special(st.st_mode)) {
            // As a shell's redirection opens it, and at once: a FIFO that no program reads from would hold the
            // write for ever, so it is opened without waiting and refused; nor may a device's open wait.
            special_ = reopen(held_, O_WRONLY | O_NONBLOCK);
            if (special_ < 0) {
                const int err = errno;
                fail(err, err == ENXIO && S_ISFIFO(st.st_mode)
                              ? fmt::format("{} is a FIFO that no program is reading from", shown(resolved_))
                              : system_text(err) + via);
                return;
            }
            if (::fcntl(special_, F_SETFL, ::fcntl(special_, F_GETFL) & ~O_NONBLOCK) != 0) {
                fail(errno);
                return;
            }
            take_stream();
            return;
        }
        // A file the process may not write is refused, as a shell's redirection refuses it.
        if (::faccessat(AT_FDCWD, fmt::format("/proc/self/fd/{}", held_).c_str(), W_OK, AT_EACCESS) != 0) {
            const int err = errno;
            fail(err, system_text(err) + via);
            return;
        }
    }
    open_temporary();
    if (fd_ >= 0) step(WriteStep::made, resolved_);
}

int PendingFile::changed() {
    return fail(EAGAIN, fmt::format("{} changed while it was being written", shown(resolved_)));
}

int PendingFile::taken() {
    struct stat now {};
    if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_uid == ::geteuid()) {
        return changed();
    }
    return fail(EAGAIN, fmt::format("{} is a {} of {} that came to stand in {} while it was being written: it is "
                                    "left as it is, and nothing was written into it",
                                    shown(resolved_), kind_text(now.st_mode), user_text(now.st_uid),
                                    shown(resolved_.parent_path())));
}

// Makes the temporary file in `folder` (held open, at `path`): 0, or an errno.
int PendingFile::make_temporary(int folder, const fs::path& path) {
    int err = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(path, resolved_);
        // Owner-only: what it becomes is given only once it is whole.
        fd_ = ::openat(folder, temporary_.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
        err = fd_ < 0 ? errno : 0;
        if (err != EEXIST) break;
    }
    if (fd_ >= 0 && ::fstat(fd_, &made_) != 0) {
        err = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder, temporary_.filename().c_str(), 0);
    }
    if (fd_ < 0) temporary_.clear();
    return err;
}

// A file of another account (or anything) was found where the temporary file was to be renamed from: it came to
// stand at the temporary file's name, put in its place. `outcome` says what became of it.
int PendingFile::intruded(const struct stat& st, const std::string& outcome) {
    // Where the temporary file went (the other account chose that name): it holds the new content, and stays.
    std::string where;
    char text[PATH_MAX];
    const ssize_t n =
        content_ >= 0 ? ::readlink(fmt::format("/proc/self/fd/{}", content_).c_str(), text, sizeof text) : -1;
    if (n > 0 && std::size_t(n) < sizeof text) {
        const std::string path(text, std::size_t(n));
        if (!path.ends_with(" (deleted)")) where = fmt::format("; the new content is whole in {}", lossy_utf8(path));
    }
    return fail(EAGAIN, fmt::format("a {} of {} came to stand at {}, in place of the file being written, while {} "
                                    "was being written: {}{}",
                                    kind_text(st.st_mode), user_text(st.st_uid), shown(temporary_),
                                    shown(resolved_), outcome, where));
}

void PendingFile::open_temporary() {
    const fs::path folder = resolved_.parent_path();
    const int err = make_temporary(folder_, folder);
    if (err == 0) return;
    std::string elsewhere;
    if ((err == EACCES || err == EPERM) && existing_ == Existing::replace && looked_ && S_ISREG(looked_->st_mode)) {
        // A file the process may write, in a folder that takes no new file: its content goes into the file, as a
        // shell's redirection writes into it, whole first in a temporary file of the writer's own in the
        // temporary-file folder ($TMPDIR, else /tmp).
        std::vector<fs::path> candidates{core::temp_folder()};
        if (candidates.front() != "/tmp") candidates.emplace_back("/tmp");
        for (const fs::path& candidate : candidates) {
            elsewhere += (elsewhere.empty() ? "" : " or ") + shown(candidate);
            scratch_ = ::open(candidate.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (scratch_ >= 0 && make_temporary(scratch_, candidate) == 0) {
                in_place_ = true;
                return;
            }
            if (scratch_ >= 0) ::close(std::exchange(scratch_, -1));
        }
    }
    fail(err, fmt::format("{} (no file could be made in its folder {}{})", system_text(err), shown(folder),
                          elsewhere.empty() ? "" : ", nor in " + elsewhere));
}

void PendingFile::remove_temporary() {
    struct stat st {};
    const int folder = temporary_folder();
    if (!temporary_.empty() && ::fstatat(folder, temporary_.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_entry(st, made_)) {
        ::unlinkat(folder, temporary_.filename().c_str(), 0);
    }
    temporary_.clear();
}

int PendingFile::fail(int err, std::string why) {
    error_ = err;
    why_ = std::move(why);
    return err;
}

PendingFile::~PendingFile() {
    if (!placed_) remove_temporary();
    for (int* fd : {&fd_, &staged_, &special_, &content_, &held_, &folder_, &scratch_}) {
        if (*fd >= 0) ::close(*fd);
    }
}

int PendingFile::finish() {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (direct_) return finish_stream();
    if (special_ >= 0) {
        staged_ = std::exchange(fd_, -1);
        return 0;
    }
    step(WriteStep::finishing, resolved_);
    // Who may read it is settled at move(), from the file held as it is then: the temporary file stays the
    // writer's own and owner-only until that moment.
    if (::fsync(fd_) != 0) {
        const int err = errno;
        ::close(std::exchange(fd_, -1));
        remove_temporary();
        return fail(err);
    }
    content_ = std::exchange(fd_, -1);
    return 0;
}

int PendingFile::move() {
    if (fd_ >= 0 || error_ != 0 || placed_ || (staged_ < 0 && temporary_.empty() && !direct_)) {
        return error_ != 0 ? error_ : EBADF;
    }
    if (direct_) {
        placed_ = true;
        return 0;
    }
    if (special_ >= 0) {
        if (const int err = write_into_special(); err != 0) return fail(err);
        placed_ = true;
        return 0;
    }
    step(WriteStep::moving, resolved_);
    int err = 0;
    if (existing_ == Existing::keep || !looked_) {
        // The name was free: it is taken only if it still is, and the new file then gets what a shell's redirection
        // gives one.
        err = existing_ == Existing::keep && link_at_target_ ? EEXIST : claim_name();
        if (err == EEXIST && existing_ == Existing::replace) err = rename_into_place();
        if (err == 0) {
            placed_ = true;
            const Fd placed{std::exchange(content_, -1)};
            err = take_new(placed.fd, resolved_.parent_path());
            return err == 0 ? 0 : fail(err);
        }
    } else {
        // The file judged as it is now, at the move (its owner may have changed its mode or ACL while the content
        // was made; it is that file).
        struct stat old {};
        if (::fstat(held_, &old) != 0) {
            err = errno;
        } else if (!in_place_ && (old.st_nlink > 1 || !give_owner(content_, old))) {
            // Its other names are to show the new content, or a new file could not be its owner's: the content goes
            // into the file itself, and the temporary file stays the writer's own.
            in_place_ = true;
        }
        if (err == 0 && in_place_) {
            err = write_in_place();
            if (err != 0 && kept_) {
                placed_ = true;  // the temporary file holds the only whole copy: it stays
                return error_ == err ? err : fail(err);
            }
            if (err == 0) remove_temporary();
        } else if (err == 0) {
            std::string acl;
            if (read_access_acl(held_, acl) != 0) acl.clear();
            err = take_access(content_, old, acl);
            if (err == 0) err = rename_into_place();
        }
    }
    if (err != 0) {
        remove_temporary();
        return error_ == err ? err : fail(err);
    }
    placed_ = true;
    return 0;
}

// Whether the finished temporary file is what stands at the name now, where another account may have put its
// own file in place of it, under the temporary file's name, before it was renamed: checked by device and inode
// where the folder lets another account rename or remove what is in it. `found` is what stands there, all zero
// (st_nlink 0) when nothing does.
bool PendingFile::placed_ours(struct stat& found) const {
    if (!others_may_move_) return true;
    if (::fstatat(folder_, name_.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        found = {};
        return false;
    }
    return same_entry(found, made_);
}

// Renames the finished temporary file onto a free name, never over one that came to stand there. File systems
// without the flag: a hard link fails just as atomically when the name is taken. What took the name must be the
// temporary file: anything else (another account's, put in its place) is moved back under the temporary file's
// name, if that is still free, and the write fails naming it.
int PendingFile::claim_name() {
    const std::string temporary = temporary_.filename();
    if (::renameat2(folder_, temporary.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
        if (::linkat(folder_, temporary.c_str(), folder_, name_.c_str(), 0) != 0) return errno;
        ::unlinkat(folder_, temporary.c_str(), 0);
    }
    struct stat found {};
    if (placed_ours(found)) return 0;
    if (found.st_nlink == 0) return changed();  // nothing stands at the name (found was not filled)
    if (::renameat2(folder_, name_.c_str(), folder_, temporary.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        return intruded(found, fmt::format("it could not be moved back ({}) and stands at {}", system_text(err),
                                           shown(resolved_)));
    }
    return intruded(found, fmt::format("it is moved back there, and nothing is left at {}", shown(resolved_)));
}

// Puts the finished temporary file in the place of what stands at the name. The names are exchanged rather than
// the old file replaced, so that what came out can be checked: the file held (by device and inode), or another
// save of the writer's own since the look (a plain file of its own with one name, which no other account can make
// or link to), is then removed; anything else goes back, and the write is refused. So does a file another account
// put in place of the temporary file (what went in is checked as claim_name checks it).
int PendingFile::rename_into_place() {
    const std::string temporary = temporary_.filename();
    struct stat found {};
    if (::renameat2(folder_, temporary.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err == ENOENT) return changed();  // the file held left its name
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
        // No exchange on this file system: the name is looked at once more, just before a plain rename, which
        // cannot be undone: the temporary file is looked at first too, where another account could replace it.
        struct stat now {};
        if (!looked_ || ::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_entry(now, *looked_)) {
            return taken();
        }
        if (others_may_move_ && ::fstatat(folder_, temporary.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return changed();
        if (others_may_move_ && !same_entry(found, made_)) {
            return intruded(found, fmt::format("{} is left as it was", shown(resolved_)));
        }
        if (::renameat(folder_, temporary.c_str(), folder_, name_.c_str()) != 0) return errno;
        if (placed_ours(found)) return 0;
        return found.st_nlink == 0 ? changed()
                                   : intruded(found, fmt::format("it stands at {}, which it replaced", shown(resolved_)));
    }
    struct stat out {};
    const bool came_out = ::fstatat(folder_, temporary.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                          ((looked_ && same_entry(out, *looked_)) ||
                           (S_ISREG(out.st_mode) && out.st_uid == ::geteuid() && out.st_nlink == 1));
    const bool went_in = placed_ours(found);
    if (came_out && went_in) {
        ::unlinkat(folder_, temporary.c_str(), 0);  // the old file, under the temporary file's name now
        return 0;
    }
    const bool back = ::renameat2(folder_, temporary.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0;
    const int back_err = back ? 0 : errno;
    if (went_in) return taken();
    if (found.st_nlink == 0) return changed();
    return intruded(found, back ? fmt::format("it is moved back there, and {} is left as it was", shown(resolved_))
                                : fmt::format("it could not be moved back ({}) and stands at {}",
                                              system_text(back_err), shown(resolved_)));
}

// Copies the finished content over the file judged, through the file held (never its name opened again), keeping
// that file: its other names, owner, group, mode and ACL, as a shell's redirection would. Its name must still lead
// to it. Room for the new size is taken first where the file system can, so that a full disk stops the write
// before the old bytes are touched; from the first byte written on, a failure sets kept_ (the temporary file is
// then the one whole copy).
int PendingFile::write_in_place() {
    struct stat now {};
    if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(now, *looked_)) {
        return taken();
    }
    // Not waiting on a lease another program holds.
    const Fd to{reopen(held_, O_WRONLY | O_NONBLOCK)};
    if (to.fd < 0) return errno;
    const Fd from{std::exchange(content_, -1)};
    struct stat source {};
    struct stat target {};
    if (::fstat(from.fd, &source) != 0 || ::fstat(to.fd, &target) != 0) return errno;
    const off_t size = source.st_size;
    if (size > target.st_size && ::fallocate(to.fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        return errno;
    }
    kept_ = true;
    char buffer[65536];
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(from.fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to.fd, buffer + done, std::size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
        at += n;
    }
    if (::ftruncate(to.fd, size) != 0 || ::fsync(to.fd) != 0) return errno;
    kept_ = false;
    return 0;
}

// Writes the gathered content into the open stream, as a shell's redirection would: a reader that goes away
// fails the write with EPIPE and never ends the process (write_out).
int PendingFile::write_into_special() {
    int err = 0;
    char buffer[65536];
    for (off_t at = 0; err == 0;) {
        const ssize_t n = ::pread(staged_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        err = write_out(special_, std::string_view(buffer, std::size_t(n)));
        at += n;
    }
    const int stream = special_;
    special_ = -1;
    const int ended = close_stream(stream);
    return err != 0 ? err : ended;
}

std::string PendingFile::kept_note() const {
    return kept_ ? fmt::format("; the new content is whole in {}", shown(temporary_)) : std::string();
}

std::string PendingFile::reason(int err) const {
    return (err == error_ && !why_.empty() ? why_ : system_text(err)) + kept_note();
}

Status write_file(PendingFile& file, std::string_view bytes) {
    int err = file.error();
    if (err == 0) err = write_out(file.fd(), bytes);
    if (err == 0) err = file.finish();
    if (err == 0) err = file.move();
    if (err != 0) return error(fmt::format("could not write {}: {}", shown(file.target()), file.reason(err)));
    return Ok{};
}

int own_descriptor_of(const fs::path& target) {
    Resolved where;
    return resolve(target, where) == 0 ? where.descriptor : -1;
}

Status write_file(const fs::path& target, std::string_view bytes, Existing existing) {
    PendingFile file(target, existing);
    return write_file(file, bytes);
}

}  // namespace core
