/*
 * Loads whole files of bounded size into memory and makes paths printable. One function does the
 * reading and says why it failed; the optional-returning one calls it and drops the reason. Type
 * and size are asked of the open descriptor, not the path, so they belong to the very file that is
 * read.
 */
#include "fx_presets/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/system_text.h"
#include "core/utf8.h"

namespace fx_presets::files {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return core::lossy_utf8(p.native()); }

std::optional<std::string> read_regular(const fs::path& file) {
    core::Result<std::string> content = read_regular_or_why(file);
    if (!content) return std::nullopt;
    return std::move(content).value();
}

core::Result<std::string> read_regular_or_why(const fs::path& file) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then refuses it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return core::error(core::system_text(errno));
    const core::Error too_large = core::error(fmt::format("larger than {} MiB, more than a preset holds", kMostBytes >> 20));
    // Stands unless a branch below replaces it, so a folder or FIFO ends up with this reason.
    core::Result<std::string> out = core::error("not a regular file");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out = core::error(core::system_text(errno));
    } else if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMostBytes) {
        out = too_large;
    } else if (S_ISREG(st.st_mode)) {
        std::string content;
        content.reserve(std::size_t(st.st_size));
        char buf[65536];
        for (;;) {
            // Never more than a byte past the limit: the file may grow while it is read.
            const std::size_t room = std::min(sizeof buf, std::size_t(kMostBytes + 1 - content.size()));
            // The content is within the limit here, so room is at least 1 and a read of 0 can only
            // mean the end of the file.
            const ssize_t n = ::read(fd, buf, room);
            if (n == 0) {
                out = std::move(content);
                break;
            }
            if (n < 0) {
                // A signal came before any data did; reading again loses nothing.
                if (errno == EINTR) continue;
                out = core::error(core::system_text(errno));
                break;
            }
            content.append(buf, std::size_t(n));
            if (content.size() > kMostBytes) {
                out = too_large;
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

}  // namespace fx_presets::files
