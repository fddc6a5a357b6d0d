#include "fx_presets/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/utf8.h"

namespace fx_presets::files {

namespace fs = std::filesystem;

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

}  // namespace fx_presets::files
