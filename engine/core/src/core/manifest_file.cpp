#include "core/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/system_text.h"
#include "core/utf8.h"

namespace core {
namespace {

// The whole file, or the system's reason; refused past the manifest bound.
Result<std::string> whole_file(const std::filesystem::path& file) {
    // Without blocking: a named pipe put in the manifest's place would otherwise wait in open for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return error(system_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return error(S_ISDIR(st.st_mode) ? system_text(EISDIR) : "not a regular file");
    }
    std::string out;
    // Sized once from the file (a large manifest would otherwise be copied as it grows); the bound still holds
    // for a file that grows while it is read.
    out.reserve(std::size_t(std::min<std::uintmax_t>(std::uintmax_t(st.st_size), kMaxManifestBytes + 1)));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return error(system_text(e));
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
        if (out.size() > kMaxManifestBytes) {
            ::close(fd);
            return error(fmt::format("the manifest is larger than {} MiB", kMaxManifestBytes >> 20));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string folder_name(const std::filesystem::path& dir) {
    std::filesystem::path last;
    for (const std::filesystem::path& part : dir) {
        if (!part.empty()) last = part;
    }
    const std::string& s = last.native();
    if (s.empty() || s == "/" || s == "." || s == "..") return {};
    return lossy_utf8(s);
}

Result<std::string> read_manifest_text(const std::filesystem::path& file) {
    const std::string shown = shown_path(file.native());
    Result<std::string> text = whole_file(file);
    if (!text) return error(fmt::format("cannot read {}: {}", shown, text.error()));
    if (!is_utf8(*text)) return error(fmt::format("cannot read {}: stream did not contain valid UTF-8", shown));
    return text;
}

}  // namespace core
