#include "core/write_file.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return lossy_utf8(p.native()); }

std::string system_text(int err) { return std::generic_category().message(err); }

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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool special(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

// "uid {n} ({name})", or "uid {n}" for an id without a name.
std::string user_text(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return fmt::format("uid {} ({})", uid, lossy_utf8(found->pw_name));
    }
    return fmt::format("uid {}", uid);
}

// "group {n} ({name})", or "group {n}" for an id without a name.
std::string group_text(gid_t gid) {
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name) {
        return fmt::format("group {} ({})", gid, lossy_utf8(found->gr_name));
    }
    return fmt::format("group {}", gid);
}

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

// A folder whose sticky bit is set and that others may write to (as /tmp): the kernel's protected-FIFO and
// protected-regular rules keep a shell's redirection out of the FIFOs and files there that are neither the
// writer's nor the folder owner's. Those rules apply only to opens that may create; this code opens existing
// names without that flag and renames over them, so it applies the rule itself, whatever the machine's setting
// and for root too. Empty when `st` (at `file`, in `folder`) may be written, else why not.
std::string protected_in_sticky(const fs::path& file, const struct stat& st, const fs::path& folder,
                                const struct stat& dir) {
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & (S_IWOTH | S_IWGRP))) return {};
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return {};
    if (st.st_uid == ::geteuid() || st.st_uid == dir.st_uid) return {};
    return fmt::format(
        "{} is a {} of {} in {}, a folder that others may write to and whose sticky bit is set: {}s there are "
        "written only when they are the writer's own or the folder owner's",
        shown(file), S_ISFIFO(st.st_mode) ? "FIFO" : "file", user_text(st.st_uid), shown(folder),
        S_ISFIFO(st.st_mode) ? "FIFO" : "file");
}

// In a folder whose sticky bit is set, only a file's owner, the folder's owner or a privileged process may
// rename over the file: empty when the writer may, else why not.
std::string kept_by_sticky(const fs::path& file, const struct stat& st, const fs::path& folder,
                           const struct stat& dir) {
    const uid_t writer = ::geteuid();
    if (!(dir.st_mode & S_ISVTX) || writer == 0 || st.st_uid == writer || dir.st_uid == writer) return {};
    return fmt::format(
        "{} is a file of {} in {}, a folder whose sticky bit is set: only the file's owner or the folder's may "
        "replace it",
        shown(file), user_text(st.st_uid), shown(folder));
}

// A POSIX access or default ACL as the kernel keeps it in its extended attribute: a version, then entries of a
// tag, permission bits and an id (little-endian).
struct Acl {
    static constexpr std::uint16_t user_obj = 0x01, group_obj = 0x04, mask = 0x10, other = 0x20;
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    std::vector<Entry> entries;

    static bool parse(const std::string& bytes, Acl& out) {
        if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0) return false;
        std::uint32_t version = 0;
        std::memcpy(&version, bytes.data(), 4);
        if (version != 2) return false;
        out.entries.clear();
        for (std::size_t at = 4; at < bytes.size(); at += 8) {
            Entry e{};
            std::memcpy(&e.tag, bytes.data() + at, 2);
            std::memcpy(&e.perm, bytes.data() + at + 2, 2);
            std::memcpy(&e.id, bytes.data() + at + 4, 4);
            out.entries.push_back(e);
        }
        return true;
    }
    std::string bytes() const {
        std::string out(4 + 8 * entries.size(), '\0');
        const std::uint32_t version = 2;
        std::memcpy(out.data(), &version, 4);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::memcpy(out.data() + 4 + 8 * i, &entries[i].tag, 2);
            std::memcpy(out.data() + 6 + 8 * i, &entries[i].perm, 2);
            std::memcpy(out.data() + 8 + 8 * i, &entries[i].id, 4);
        }
        return out;
    }
    Entry* find(std::uint16_t tag) {
        for (Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    }
    // The permission bits the ACL stands for: owner, group class (the mask where there is one), others.
    mode_t mode() {
        const Entry* u = find(user_obj);
        const Entry* g = find(mask) ? find(mask) : find(group_obj);
        const Entry* o = find(other);
        return mode_t(((u ? u->perm : 0) & 7) << 6 | ((g ? g->perm : 0) & 7) << 3 | ((o ? o->perm : 0) & 7));
    }
    // The owning group's own bits, the mask applied: what the group has where no ACL can be kept.
    mode_t group_bits() {
        const Entry* g = find(group_obj);
        const Entry* m = find(mask);
        return mode_t(((g ? g->perm : 0) & (m ? m->perm : 7) & 7) << 3);
    }
};

// An extended attribute's bytes: 0, ENODATA where it has none, or another errno (ENOTSUP where the file system
// keeps none). `fd` when not negative, else the path, its last name not followed.
int read_attribute(int fd, const fs::path& path, const char* name, std::string& out) {
    out.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0) : ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) return errno;
        out.resize(std::size_t(size));
        const ssize_t got = fd >= 0 ? ::fgetxattr(fd, name, out.data(), out.size())
                                    : ::lgetxattr(path.c_str(), name, out.data(), out.size());
        if (got >= 0) {
            out.resize(std::size_t(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

// What a file made by a shell's redirection in `folder` gets, mode 0666 asked: the folder's default ACL with
// that mode applied where the folder has one (the umask then does not count), else 0666 less the umask. `acl`
// is empty where the mode says it all.
void mode_of_new_file(const fs::path& folder, mode_t& mode, std::string& acl) {
    acl.clear();
    std::string bytes;
    Acl inherited;
    if (read_attribute(-1, folder, kDefaultAcl, bytes) != 0 || bytes.size() <= 4 || !Acl::parse(bytes, inherited)) {
        mode = 0666 & ~current_umask();
        return;
    }
    const mode_t asked = 0666;
    Acl::Entry* group = inherited.find(Acl::mask) ? inherited.find(Acl::mask) : inherited.find(Acl::group_obj);
    for (Acl::Entry& e : inherited.entries) {
        if (e.tag == Acl::user_obj) e.perm &= (asked >> 6) & 7;
        if (e.tag == Acl::other) e.perm &= asked & 7;
    }
    if (group) group->perm &= (asked >> 3) & 7;
    mode = inherited.mode();
    // Owner, group and others only: the mode is the whole of it, and the kernel keeps no access ACL then.
    if (inherited.entries.size() > 3) acl = inherited.bytes();
}

// Where a target leads: the file at the end of its links.
struct Resolved {
    fs::path file;                // absolute, without links (but a link of the process file system, see below)
    bool link_at_target = false;  // the target's own name is a link
    bool through_proc = false;    // `file` is a link of /proc to a pipe, socket or device: only the kernel follows it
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

// Sets the permission bits of the open file `fd`: 0, or the errno of bits that could not be set where the file
// would end up open to more than `wanted` (a file system without permission bits, FAT, refuses any change).
int set_mode(int fd, mode_t wanted) {
    if (::fchmod(fd, wanted) == 0) return 0;
    const int err = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_mode & 0777 & ~wanted) == 0) return 0;
    return err;
}

// Gives the finished temporary file `fd` (made owner-only) the owner, group, access ACL (`acl`, empty for none)
// and permission bits (`more` added) of `old`, the file at `file` it replaces, in that order: no step lets
// more accounts read it than `old` lets (a change of owner clears set-id bits; permission bits set on a file
// with an ACL set its mask). An owner or group that the process may not give is left as it is only where that
// lets nobody read what they could not read before (`could_read`: the writer could read `old`; `copy`: the file
// is the writer's copy of content that goes into `old` itself, and its owner does not count); else EPERM and
// `why`. An ACL the file system cannot keep leaves the owning group what its own entry and the mask gave it, and
// the named accounts nothing. 0, or an errno.
int take_over(int fd, const fs::path& file, const struct stat& old, const std::string& acl, bool could_read,
              bool copy, mode_t more, std::string& why) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Only a privileged process may give a file away; any owner may choose a group it belongs to.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
        if (::fstat(fd, &now) != 0) return errno;
    }
    mode_t wanted = (old.st_mode & 07777) | more;
    Acl parsed;
    const bool with_acl = !acl.empty() && Acl::parse(acl, parsed);
    if (now.st_uid != old.st_uid && !copy && (wanted & S_IRUSR) && !could_read) {
        why = fmt::format(
            "{} is a file of {} that the writer may not read, and the new file could not be given to its owner: "
            "the writer would own it and could read it",
            shown(file), user_text(old.st_uid));
        return EPERM;
    }
    if (now.st_gid != old.st_gid && (wanted & S_IRGRP) && !(wanted & S_IROTH)) {
        why = fmt::format(
            "{} is of {}, which the writer may not give the new file: the members of {} would read it",
            shown(file), group_text(old.st_gid), group_text(now.st_gid));
        return EPERM;
    }
    if (with_acl) {
        if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
            wanted = (wanted & ~mode_t(S_IRWXG)) | parsed.group_bits();
        }
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;  // an ACL the folder's default gave the temporary file, which the old file did not have
    }
    return set_mode(fd, wanted);
}

// Gives the finished temporary file `fd` (made owner-only) what a file made new in `folder` by a shell's
// redirection gets: the folder's default ACL, or 0666 less the umask (mode_of_new_file). 0, or an errno.
int take_new(int fd, const fs::path& folder) {
    mode_t mode = 0;
    std::string acl;
    mode_of_new_file(folder, mode, acl);
    if (!acl.empty()) {
        Acl parsed;
        if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0 && Acl::parse(acl, parsed)) {
            mode = (mode & ~mode_t(S_IRWXG)) | parsed.group_bits();
        }
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;
    }
    return set_mode(fd, mode);
}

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

PendingFile::PendingFile(const fs::path& target, Existing existing) : target_(target), existing_(existing) {
    Resolved where;
    if (const int err = resolve(target, where); err != 0) {
        fail(err, std::move(where.why));
        return;
    }
    resolved_ = where.file;
    link_at_target_ = where.link_at_target;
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
            fd_ = ::memfd_create("korvane-pending", MFD_CLOEXEC);
            if (fd_ < 0) fail(errno);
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
        if (const int got = read_attribute(-1, resolved_, kAccessAcl, acl); got != 0) acl.clear();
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
    if (fd_ >= 0 || error_ != 0 || placed_ || (staged_ < 0 && temporary_.empty())) return error_ != 0 ? error_ : EBADF;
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

// Writes the gathered content into the open FIFO or device, as a shell's redirection would. A reader that goes
// away makes the write fail with EPIPE: SIGPIPE, which would end the process, is held for this thread meanwhile
// and taken back if the write raised it.
int PendingFile::write_into_special() {
    sigset_t pipe_signal, was;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &was);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
    int err = 0;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(staged_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(special_, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) err = w < 0 ? errno : EIO;
            else done += w;
        }
        if (err != 0) break;
        at += n;
    }
    struct stat st {};
    if (err == 0 && ::fstat(special_, &st) == 0 && S_ISBLK(st.st_mode) && ::fsync(special_) != 0) err = errno;
    if (::close(special_) != 0 && err == 0 && errno != EINTR) err = errno;
    special_ = -1;
    if (err == EPIPE && !pending_before) {
        const struct timespec now {};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return err;
}

std::string PendingFile::kept_note() const {
    return kept_ ? fmt::format("; the new content is whole in {}", shown(temporary_)) : std::string();
}

std::string PendingFile::reason(int err) const {
    return (err == error_ && !why_.empty() ? why_ : system_text(err)) + kept_note();
}

Status write_file(PendingFile& file, std::string_view bytes) {
    int err = file.error();
    if (err == 0 && !write_all(file.fd(), bytes)) err = errno;
    if (err == 0) err = file.finish();
    if (err == 0) err = file.move();
    if (err != 0) return error(fmt::format("could not write {}: {}", shown(file.target()), file.reason(err)));
    return Ok{};
}

Status write_file(const fs::path& target, std::string_view bytes, Existing existing) {
    PendingFile file(target, existing);
    return write_file(file, bytes);
}

}  // namespace core
