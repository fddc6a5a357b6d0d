#include "core/write_file.h"

#include <fcntl.h>
#include <sys/random.h>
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

Error write_error(const fs::path& p, int err) {
    return error(fmt::format("could not write {}: {}", lossy_utf8(p.native()), std::generic_category().message(err)));
}

}  // namespace

PendingFile::PendingFile(const fs::path& target) : target_(target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(folder, target);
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
    int err = ::fsync(fd_) != 0 ? errno : 0;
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
    if (existing == Existing::replace) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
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

Status write_file(const fs::path& target, std::string_view bytes, Existing existing) {
    PendingFile file(target);
    if (file.error() != 0) return write_error(file.temporary(), file.error());
    if (!write_all(file.fd(), bytes)) return write_error(file.temporary(), errno);
    if (const int err = file.finish(); err != 0) return write_error(file.temporary(), err);
    if (const int err = file.move(existing); err != 0) return write_error(target, err);
    return Ok{};
}

}  // namespace core
