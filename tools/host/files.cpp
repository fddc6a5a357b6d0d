#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_text.h"
#include "core/write_file.h"

namespace host {

bool read_file(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto failed = [&](int err) {
        if (fd >= 0) ::close(fd);
        error = core::cannot("read", path, err);
        return false;
    };
    if (fd < 0) return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return true;
}

namespace {

// Whether the process's descriptor `fd` is its standard output, or open on the same file or pipe.
bool is_standard_output(int fd) {
    if (fd < 0) return false;
    if (fd == STDOUT_FILENO) return true;
    struct stat out {}, st {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(fd, &st) == 0 && st.st_dev == out.st_dev &&
           st.st_ino == out.st_ino;
}

}  // namespace

std::FILE* report_stream(std::initializer_list<const core::PendingFile*> outputs) {
    for (const core::PendingFile* f : outputs) {
        if (f && is_standard_output(f->descriptor())) return stderr;
    }
    return stdout;
}

std::FILE* report_stream(std::initializer_list<std::string> outputs) {
    for (const std::string& path : outputs) {
        if (!path.empty() && is_standard_output(core::own_descriptor_of(path))) return stderr;
    }
    return stdout;
}

void write_past_size_limit_fails() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace host
