#include "files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/write_file.h"

namespace host {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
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
