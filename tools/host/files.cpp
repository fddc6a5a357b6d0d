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

std::FILE* report_stream(std::initializer_list<const core::PendingFile*> outputs) {
    struct stat out {};
    const bool have_out = ::fstat(STDOUT_FILENO, &out) == 0;
    for (const core::PendingFile* f : outputs) {
        if (!f || f->descriptor() < 0) continue;
        struct stat st {};
        if (f->descriptor() == STDOUT_FILENO ||
            (have_out && ::fstat(f->descriptor(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)) {
            return stderr;
        }
    }
    return stdout;
}

void write_past_size_limit_fails() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace host
