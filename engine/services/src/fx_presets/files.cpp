#include "fx_presets/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.h"

namespace fx_presets::files {
namespace {

namespace fs = std::filesystem;

std::string system_text(int err) { return std::generic_category().message(err); }

core::Error write_error(const fs::path& p, int err) {
    return core::error(fmt::format("could not write {}: {}", shown(p), system_text(err)));
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// A hidden name whose extension is "tmp", so that listings never take it for a preset; unique among
// concurrent writers of this process (the counter) and of others (the process id, and O_EXCL as the arbiter).
fs::path temp_name(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    return folder / fmt::format(".korvane-{}-{}.tmp", ::getpid(), counter.fetch_add(1, std::memory_order_relaxed));
}

// Moves tmp to target unless something exists there. renameat2 does that atomically; on file systems without
// it a hard link does the same.
int move_without_replacing(const fs::path& tmp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(tmp.c_str());
    return 0;
}

}  // namespace

std::string shown(const fs::path& p) { return core::lossy_utf8(p.native()); }

std::optional<std::string> read_regular(const fs::path& file) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then refuses it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string content;
        content.reserve(std::size_t(st.st_size));
        char buf[65536];
        bool failed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            content.append(buf, std::size_t(n));
        }
        if (!failed) out = std::move(content);
    }
    ::close(fd);
    return out;
}

core::Status write_whole(const fs::path& target, std::string_view text, Existing existing) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tmp = temp_name(folder);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return write_error(tmp, errno);

    int err = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return write_error(tmp, err);
    }

    if (existing == Existing::replace) {
        if (::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    } else {
        err = move_without_replacing(tmp, target);
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        return write_error(target, err);
    }
    return core::Ok{};
}

}  // namespace fx_presets::files
