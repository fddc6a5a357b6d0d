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
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_access.h"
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
    const uid_t writer = ::geteuid();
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

// Whether the open file `fd` is the one `was` describes: nothing else came to stand at its name meanwhile.
bool same_file(int fd, const struct stat& was) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino;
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
    struct stat st {};
    const bool there = (where.through_proc ? ::stat(resolved_.c_str(), &st) : ::lstat(resolved_.c_str(), &st)) == 0;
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
        struct stat dir {};
        const fs::path folder = resolved_.parent_path();
        if (!where.through_proc && ::stat(folder.c_str(), &dir) == 0) {
            std::string why = protected_in_sticky(resolved_, st, folder, dir);
            if (why.empty() && S_ISREG(st.st_mode) && st.st_nlink == 1) why = kept_by_sticky(resolved_, st, folder, dir);
            if (!why.empty()) {
                fail(EACCES, std::move(why));
                return;
            }
        }
        if (special(st.st_mode)) {
            // As a shell's redirection opens it, and at once: a FIFO that no program reads from would hold the
            // write for ever, so it is opened without waiting and refused; nor may a device's open wait.
            const int nofollow = where.through_proc ? 0 : O_NOFOLLOW;
            special_ = ::open(resolved_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | nofollow);
            if (special_ < 0) {
                const int err = errno;
                struct stat now {};
                if (!where.through_proc && (::lstat(resolved_.c_str(), &now) != 0 || !same_entry(now, st))) {
                    changed();
                } else {
                    fail(err, err == ENXIO && S_ISFIFO(st.st_mode)
                                  ? fmt::format("{} is a FIFO that no program is reading from", shown(resolved_))
                                  : system_text(err) + via);
                }
                return;
            }
            const bool cleared = ::fcntl(special_, F_SETFL, ::fcntl(special_, F_GETFL) & ~O_NONBLOCK) == 0;
            if (!same_file(special_, st) || !cleared) {
                changed();
                return;
            }
            take_stream();
            return;
        }
        if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0) {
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

void PendingFile::open_temporary() {
    const fs::path folder = resolved_.parent_path();
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(folder, resolved_);
        // Owner-only until finish() gives it what the file it becomes has (a folder's default ACL masked so too).
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0 && ::fstat(fd_, &made_) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(err);
        return;
    }
    if (fd_ < 0) {
        const int err = errno;
        temporary_.clear();
        fail(err, fmt::format("{} (no file could be made in its folder {})", system_text(err), shown(folder)));
    }
}

int PendingFile::fail(int err, std::string why) {
    error_ = err;
    why_ = std::move(why);
    return err;
}

PendingFile::~PendingFile() {
    for (int* fd : {&fd_, &staged_, &special_}) {
        if (*fd >= 0) ::close(*fd);
    }
    if (!placed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

int PendingFile::finish() {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (direct_) return finish_stream();
    if (special_ >= 0) {
        staged_ = fd_;
        fd_ = -1;
        return 0;
    }
    step(WriteStep::finishing, resolved_);
    struct stat old {};
    int err = 0;
    std::string why;
    const bool there = ::lstat(resolved_.c_str(), &old) == 0;
    if (existing_ == Existing::keep) {
        // Nothing is replaced: what the file gets is a new file's.
        err = take_new(fd_, resolved_.parent_path());
    } else if (there ? !S_ISREG(old.st_mode) : looked_.has_value()) {
        // The file looked at went away, or something else than a file came to stand at its name.
        err = changed();
        why = why_;
    } else if (there) {
        // Another save may have put a file of its own there meanwhile: what the new file takes is that one's.
        std::string acl;
        if (read_access_acl(resolved_, acl) != 0) acl.clear();
        const bool could_read = ::faccessat(AT_FDCWD, resolved_.c_str(), R_OK, AT_EACCESS) == 0;
        // The copy for a file with other names is the user's content only if the copy into it stops partway:
        // its owner can read it then, whatever the file's bits.
        const bool copy = old.st_nlink > 1;
        err = take_over(fd_, resolved_, old, acl, could_read, copy, copy ? S_IRUSR | S_IWUSR : 0, why);
        if (err == 0) finished_ = old;
    } else {
        err = take_new(fd_, resolved_.parent_path());
    }
    if (err == 0 && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(err, std::move(why));
    }
    return err;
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
    int err = 0;
    struct stat old {};
    const bool there = ::lstat(resolved_.c_str(), &old) == 0;
    if (existing_ == Existing::keep) {
        if (link_at_target_) {
            err = EEXIST;  // a link stands at the target
        } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, resolved_.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            // File systems without the flag: a hard link fails just as atomically when the name is taken.
            if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
                err = ::link(temporary_.c_str(), resolved_.c_str()) == 0 ? 0 : errno;
                if (err == 0) ::unlink(temporary_.c_str());
            }
        }
    } else if (there ? !S_ISREG(old.st_mode) : finished_.has_value()) {
        // Something else came to stand there while the content was made (a link, a FIFO, a folder), or the file
        // went away: what stands there stays.
        err = changed();
    } else if (there && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0) {
        err = errno;
    } else if (there && old.st_nlink > 1) {
        // A rename would leave the other names with the old content: the bytes go into the file itself.
        step(WriteStep::moving, resolved_);
        err = write_in_place(old);
        if (err != 0 && kept_) {
            placed_ = true;  // the temporary file holds the only whole copy: it stays
            return error_ == err ? err : fail(err);
        }
        ::unlink(temporary_.c_str());
    } else {
        step(WriteStep::moving, resolved_);
        err = rename_into_place();
    }
    if (err != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return error_ == err ? err : fail(err);
    }
    placed_ = true;
    return 0;
}

// Renames the finished temporary file onto resolved_. The names are exchanged rather than the old one replaced,
// so that what stood there can be looked at afterwards: anything but a file (a FIFO, a folder that came to stand
// there since the last look) goes back, and the write fails. Where nothing stands, the name is taken only if
// it is still free. File systems without either kind of rename get a plain one.
int PendingFile::rename_into_place() {
    const int from = AT_FDCWD;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::renameat2(from, temporary_.c_str(), from, resolved_.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat was {};
            if (::lstat(temporary_.c_str(), &was) == 0 && S_ISREG(was.st_mode)) {
                ::unlink(temporary_.c_str());  // the old file, now under the temporary file's name
                return 0;
            }
            (void)::renameat2(from, temporary_.c_str(), from, resolved_.c_str(), RENAME_EXCHANGE);
            return changed();
        }
        int err = errno;
        if (err == ENOENT && ::renameat2(from, temporary_.c_str(), from, resolved_.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (err == ENOENT) err = errno;
        if (err == EEXIST) continue;  // a name came to stand there: exchanged with and looked at, next round
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            return ::rename(temporary_.c_str(), resolved_.c_str()) == 0 ? 0 : errno;
        }
        if (err == EPERM) {
            struct stat st {};
            struct stat dir {};
            const fs::path folder = resolved_.parent_path();
            if (::lstat(resolved_.c_str(), &st) == 0 && ::stat(folder.c_str(), &dir) == 0) {
                std::string why = kept_by_sticky(resolved_, st, folder, dir);
                if (!why.empty()) return fail(EPERM, std::move(why));
            }
        }
        return err;
    }
    return changed();
}

// Copies the finished temporary file over the content of the file at resolved_, keeping that file (its other
// names, owner, mode). Room for the new size is taken first where the file system can, so that a full disk
// stops the write before the old bytes are touched; from the first byte written on, a failure sets kept_ (the
// temporary file is then the one whole copy).
int PendingFile::write_in_place(const struct stat& old) {
    // Neither open may wait (a FIFO that came to stand at a name, a lease another program holds), and each must
    // find the file that was looked at.
    const Fd from{::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (from.fd < 0) return errno;
    if (!same_file(from.fd, made_)) return changed();
    const Fd to{::open(resolved_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (to.fd < 0) {
        const int err = errno;
        struct stat now {};
        return ::lstat(resolved_.c_str(), &now) != 0 || !same_entry(now, old) ? changed() : err;
    }
    struct stat source {};
    struct stat target {};
    if (::fstat(from.fd, &source) != 0 || ::fstat(to.fd, &target) != 0) return errno;
    if (!same_entry(target, old)) return changed();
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
