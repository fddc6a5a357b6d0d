#include "core/write_stream.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/write_file.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// A decimal number as the process file system names descriptors and processes: digits, no sign, no leading zero.
std::optional<long> proc_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

// Where a destination's content lands, for same_destination: a file's or FIFO's identity, none for a character
// device or a file not yet made.
std::optional<std::pair<dev_t, ino_t>> identity(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

int write_out(int fd, std::string_view bytes) {
    sigset_t pipe_signal, was;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &was);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
    int err = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    if (err == EPIPE && !pending_before) {
        const struct timespec now {};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return err;
}

int close_stream(int fd) {
    int err = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
}

int own_descriptor(const fs::path& folder, std::string_view name) {
    const std::optional<long> fd = proc_number(name);
    if (!fd || *fd > 0x7fffffffL) return -1;
    // /proc/{pid}/fd, or /proc/{pid}/task/{tid}/fd (where /proc/thread-self leads): every thread of the process
    // shares its descriptors.
    std::vector<std::string> parts;
    for (const fs::path& part : folder) parts.push_back(part.native());
    const bool task = parts.size() == 6 && parts[3] == "task" && proc_number(parts[4]);
    if ((parts.size() != 4 && !task) || parts[0] != "/" || parts[1] != "proc" || parts.back() != "fd") return -1;
    if (proc_number(parts[2]) != long(::getpid())) return -1;
    struct statfs fsinfo {};
    if (::statfs(folder.c_str(), &fsinfo) != 0 || fsinfo.f_type != PROC_SUPER_MAGIC) return -1;
    return int(*fd);
}

// The target is the process's own descriptor: a duplicate of it is the stream (its open file description, so
// its offset and append mode are the ones the shell set up).
void PendingFile::open_descriptor(int descriptor) {
    descriptor_ = descriptor;
    if (existing_ == Existing::keep) {
        fail(EEXIST);
        return;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        fail(EBADF, fmt::format("{} is descriptor {} of this program, which is not open", path_text(target_), descriptor));
        return;
    }
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) {
        fail(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(EISDIR, fmt::format("{} is descriptor {} of this program, a folder", path_text(target_), descriptor));
        return;
    }
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) {
        fail(EBADF, fmt::format("{} is descriptor {} of this program, which is not open for writing", path_text(target_),
                                descriptor));
        return;
    }
    special_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (special_ < 0) {
        fail(errno);
        return;
    }
    take_stream();
}

// The stream at the target is open in special_: fd() becomes it, or the unnamed file that gathers the content.
void PendingFile::take_stream() {
    if (streaming_ == Streaming::as_written) {
        fd_ = std::exchange(special_, -1);
        direct_ = true;
        return;
    }
    fd_ = ::memfd_create("korvane-pending", MFD_CLOEXEC);
    if (fd_ < 0) fail(errno);
}

int PendingFile::finish_stream() {
    const int err = close_stream(std::exchange(fd_, -1));
    if (err != 0) fail(err);
    return err;
}

bool PendingFile::same_destination(const PendingFile& other) const {
    const auto where = [](const PendingFile& f) -> std::pair<bool, std::optional<std::pair<dev_t, ino_t>>> {
        struct stat st {};
        const int open = f.direct_ ? f.fd_ : f.special_;
        if (open >= 0) return {true, ::fstat(open, &st) == 0 ? identity(st) : std::nullopt};
        if (f.looked_) return {true, identity(*f.looked_)};
        return {false, std::nullopt};
    };
    const auto [there, id] = where(*this);
    const auto [other_there, other_id] = where(other);
    if (there && other_there) return id && other_id && *id == *other_id;
    if (there || other_there || resolved_.empty() || other.resolved_.empty()) return false;
    // Neither file is there yet: one name in one folder, the folder known by device and inode (one folder may have
    // two paths: a bind mount).
    if (folder_looked_ && other.folder_looked_) {
        return name_ == other.name_ && folder_looked_->st_dev == other.folder_looked_->st_dev &&
               folder_looked_->st_ino == other.folder_looked_->st_ino;
    }
    return resolved_ == other.resolved_;
}

}  // namespace core
