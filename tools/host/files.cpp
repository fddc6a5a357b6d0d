#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/system_text.h"
#include "core/utf8.h"
#include "core/write_file.h"

namespace host {

bool read_file(const std::string& path, std::string& out, std::string& error) {
    // A stream closed at start is held on /dev/null: reading it would give nothing, not the user's input.
    if (const std::string closed = closed_stream(path, Use::read); !closed.empty()) {
        error = "cannot read " + path + ": " + closed;
        return false;
    }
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
        // A stream without end (/dev/zero, `yes |`) would be read until memory ran out.
        if (out.size() + std::size_t(n) > kMaxReadBytes) {
            ::close(fd);
            error = "cannot read " + path + ": it holds more than " + std::to_string(kMaxReadBytes >> 20) +
                    " MiB, more than a saved state does";
            return false;
        }
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return true;
}

namespace {

constexpr const char* kStreamNames[] = {"standard input", "standard output", "standard error"};
bool closed_at_start[3] = {};
// The descriptors above the standard streams that were open when the tool started (what the shell handed it,
// `3> file`), in order: every other one is the tool's own (a file it is writing, its temporary file).
std::vector<int> inherited;

// Lists the open descriptors above 2 into `inherited`, those the listing itself opens left out.
void note_inherited() {
    inherited.clear();
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd > 2 && fd != own && fd <= INT_MAX) inherited.push_back(int(fd));
    }
    ::closedir(d);
    std::sort(inherited.begin(), inherited.end());
}

// Whether two outputs go into one open file: a descriptor of the process both name (a terminal too, which
// core::PendingFile::same_destination never counts as shared), or the same file, FIFO or pipe.
bool shared(const core::PendingFile& a, const core::PendingFile& b) {
    return (a.descriptor() >= 0 && a.descriptor() == b.descriptor()) || a.same_destination(b);
}

// Whether `file`'s content goes into the process's standard stream `fd`: it names the stream, or the stream is
// the same open file (a shell's `> out.wav` onto the output, `2>&1` onto /dev/stderr's). The stream is compared
// as an output of its own would be: through a duplicate of its descriptor, nothing written.
bool into_stream(const core::PendingFile& file, int fd) {
    if (file.descriptor() == fd) return true;
    const core::PendingFile stream("/proc/self/fd/" + std::to_string(fd), core::Existing::replace,
                                   core::Streaming::as_written);
    return stream.error() == 0 && shared(file, stream);
}

}  // namespace

bool hold_standard_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[fd] = true;
        // The lower numbers are open by now: the lowest free one is this.
        const int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (null < 0) return false;
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            ::close(null);
            if (!moved) return false;
        }
    }
    note_inherited();
    return true;
}

std::string closed_stream(const std::string& path, Use use) {
    const int fd = core::own_descriptor_of(path);
    if (fd < 0) return {};
    if (fd > 2) {
        if (std::binary_search(inherited.begin(), inherited.end(), fd)) return {};
        // `N> FILE` would cut a file meant to be read to nothing.
        return "descriptor " + std::to_string(fd) + " was not open when " + program_invocation_short_name +
               " started (a shell's " + std::to_string(fd) + (use == Use::read ? "<" : ">") + " FILE opens it)";
    }
    if (!closed_at_start[fd]) return {};
    return std::string(kStreamNames[fd]) + " is closed";
}

FileRefusal refused_files(std::initializer_list<NamedFile> files) {
    for (const NamedFile& f : files) {
        if (f.path.empty()) {
            if (f.required) return {std::string(f.argument) + ": '' is not a value it takes: a file", true};
            continue;
        }
        if (const std::string closed = closed_stream(f.path, f.use); !closed.empty()) {
            return {(f.use == Use::read ? "cannot read " : "could not write ") + f.path + ": " + closed};
        }
    }
    return {};
}

bool separate_outputs(std::initializer_list<Output> outputs, Streams& streams, std::string& error) {
    std::vector<const Output*> made;
    for (const Output& o : outputs) {
        if (o.file) made.push_back(&o);
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        for (std::size_t j = i + 1; j < made.size(); ++j) {
            if (!shared(*made[i]->file, *made[j]->file)) continue;
            error = made[i]->shown + " and " + made[j]->shown + " are one file: the one written last would take " +
                    "the other's place or land after it; give each a file of its own";
            return false;
        }
    }
    const Output *in_out = nullptr, *in_err = nullptr;
    for (const Output* o : made) {
        const bool out = into_stream(*o->file, STDOUT_FILENO), err = into_stream(*o->file, STDERR_FILENO);
        if (out && err) {
            error = o->shown + " goes into standard output and standard error alike (one open file): the report " +
                    "would land in it; give the output a file of its own, or send one of the streams elsewhere";
            return false;
        }
        if (out && !in_out) in_out = o;
        if (err && !in_err) in_err = o;
    }
    if (in_out && in_err) {
        error = in_out->shown + " goes into standard output and " + in_err->shown + " into standard error: the " +
                "report has no stream left; give one of them a file of its own";
        return false;
    }
    streams.report = in_out ? stderr : stdout;
    streams.notes = in_err ? stdout : stderr;
    return true;
}

std::string printable(std::string_view text) {
    return core::shown_text(text, false, std::numeric_limits<std::size_t>::max());
}

std::string printable_lines(std::string_view message) {
    std::string out;
    for (std::size_t from = 0;;) {
        const std::size_t end = std::min(message.find(kMessageBreak, from), message.size());
        if (from > 0) out += "\n  ";
        out += printable(message.substr(from, end - from));
        if (end == message.size()) return out;
        from = end + 1;
    }
}

void write_past_size_limit_fails() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace host
