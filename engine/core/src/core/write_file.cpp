#include "core/write_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.h"

namespace core {
namespace {

namespace fs = std::filesystem;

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

Error write_error(const fs::path& p, int err, const std::string& note = {}) {
    return error(fmt::format("could not write {}: {}{}", lossy_utf8(p.native()), std::generic_category().message(err),
                             note));
}

// The file `target` names, its links followed (a relative link read from the link's own folder) as far as the
// kernel would follow them; the last name need not exist. 0, or ELOOP or the errno of reading a link.
int resolve(const fs::path& target, fs::path& out) {
    fs::path p = target;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = std::move(p);
            return 0;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), text, sizeof text);
        if (n < 0) return errno;
        if (std::size_t(n) == sizeof text) return ENAMETOOLONG;
        const fs::path link(std::string(text, std::size_t(n)));
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return ELOOP;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Gives the open file `fd` the owner, group and permission bits of `old` as far as the process may: 0, or the
// errno of a mode that could not be set when the file would end up readable by more than before.
int take_over(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Only a privileged process may give a file away; any owner may choose a group it belongs to.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
    const mode_t wanted = old.st_mode & 07777;
    if (::fchmod(fd, wanted) == 0) return 0;
    const int err = errno;
    // A file system without permission bits (FAT) refuses; the file is no more open to others than before.
    if (::fstat(fd, &now) == 0 && (now.st_mode & 0777 & ~wanted) == 0) return 0;
    return err;
}

}  // namespace

PendingFile::PendingFile(const fs::path& target) : target_(target) {
    if (const int err = resolve(target, resolved_); err != 0) {
        error_ = err;
        return;
    }
    const fs::path folder = resolved_.parent_path().empty() ? fs::path(".") : resolved_.parent_path();
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(folder, resolved_);
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) error_ = errno;
}

PendingFile::~PendingFile() {
    if (!placed_) discard();
}

void PendingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    if (fd_ >= 0 || error_ == 0) ::unlink(temporary_.c_str());
    fd_ = -1;
    error_ = error_ != 0 ? error_ : EBADF;
}

int PendingFile::finish() {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    struct stat old {};
    int err = 0;
    if (::lstat(resolved_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) err = take_over(fd_, old);
    if (err == 0 && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) {
        ::unlink(temporary_.c_str());
        error_ = err;
    }
    return err;
}

int PendingFile::move(Existing existing) {
    if (fd_ >= 0 || error_ != 0 || placed_) return error_ != 0 ? error_ : EBADF;
    int err = 0;
    struct stat old {};
    if (existing == Existing::replace && ::lstat(resolved_.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        old.st_nlink > 1) {
        // A rename would leave the other names with the old content: the bytes go into the file itself.
        err = write_in_place();
        if (err == 0 || !kept_) ::unlink(temporary_.c_str());
        if (err != 0) {
            error_ = err;
            placed_ = kept_;  // a temporary file that holds the only whole copy stays
            return err;
        }
    } else if (existing == Existing::replace) {
        if (::rename(temporary_.c_str(), resolved_.c_str()) != 0) err = errno;
    } else if (resolved_ != target_) {
        err = EEXIST;  // a link stands at the target
    } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // File systems without the flag: a hard link fails just as atomically when the name is taken.
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            err = ::link(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
            if (err == 0) ::unlink(temporary_.c_str());
        }
    }
    if (err != 0) {
        ::unlink(temporary_.c_str());
        error_ = err;
        return err;
    }
    placed_ = true;
    return 0;
}

// Copies the finished temporary file over the content of the file at resolved_, keeping that file (its other
// names, owner, mode). Room for the new size is taken first where the file system can, so that a full disk
// stops the write before the old bytes are touched; from the first byte written on, a failure sets kept_ (the
// temporary file is then the one whole copy).
int PendingFile::write_in_place() {
    const Fd from{::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (from.fd < 0) return errno;
    const Fd to{::open(resolved_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (to.fd < 0) return errno;
    struct stat source {};
    struct stat target {};
    if (::fstat(from.fd, &source) != 0 || ::fstat(to.fd, &target) != 0) return errno;
    if (!S_ISREG(target.st_mode)) return EISDIR;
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

std::string PendingFile::kept_note() const {
    return kept_ ? fmt::format("; the new content is whole in {}", lossy_utf8(temporary_.native())) : std::string();
}

Status write_file(const fs::path& target, std::string_view bytes, Existing existing) {
    PendingFile file(target);
    if (file.error() != 0) return write_error(file.temporary().empty() ? target : file.temporary(), file.error());
    if (!write_all(file.fd(), bytes)) return write_error(file.temporary(), errno);
    if (const int err = file.finish(); err != 0) return write_error(file.temporary(), err);
    if (const int err = file.move(existing); err != 0) return write_error(target, err, file.kept_note());
    return Ok{};
}

}  // namespace core
