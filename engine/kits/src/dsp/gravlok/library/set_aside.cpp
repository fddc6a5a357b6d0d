#include "dsp/gravlok/library/set_aside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/background.h"
#include "core/number_read.h"
#include "core/paths.h"
#include "dsp/gravlok/library/keep.h"

namespace dsp::gravlok::library::set_aside {
namespace {

namespace fs = std::filesystem;

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kPatience = std::chrono::milliseconds(30000);

// The lock files this process waits on, in the order the waits began (a file twice when two waits are on it).
struct Waits {
    std::mutex mutex;
    std::vector<fs::path> files;
};

Waits& waits() {
    static Waits w;
    return w;
}

// Names a lock file as waited on for as long as it lives.
class Waiting {
public:
    explicit Waiting(const fs::path& file) : file_(file) {
        std::lock_guard lock(waits().mutex);
        waits().files.push_back(file_);
    }
    ~Waiting() {
        const int error = errno;  // the wait's answer, read by its caller
        {
            std::lock_guard lock(waits().mutex);
            auto& files = waits().files;
            if (const auto it = std::find(files.begin(), files.end(), file_); it != files.end()) files.erase(it);
        }
        errno = error;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    fs::path file_;
};

// Lock files: a name of our own, so that a file the user keeps at a short name such as ".lock" is never taken.
constexpr std::string_view kLock = ".korvane-lock";
constexpr int kScanPatience = 50;  // polls a scan waits for a pack's lock (a second in all)
constexpr std::string_view kReplacing = ".replacing-";
constexpr std::string_view kKept = ".kept-";
constexpr std::string_view kNotAKit = ".not-a-kit-";
constexpr std::string_view kSaving = ".saving-";
// The names an earlier version's user-kit save left when it ended between its renames: "{what}{folder}".
constexpr std::string_view kLegacy[] = {".replaced-", ".saving-"};

// The folder named in a hidden name "{what}{folder}-{pid}-{random}", or empty when it is not one.
std::string folder_in(std::string_view name, std::string_view what) {
    if (name.substr(0, what.size()) != what) return {};
    const std::string_view rest = name.substr(what.size());
    const std::size_t last = rest.rfind('-');
    if (last == std::string_view::npos || last == 0) return {};
    const std::size_t before = rest.rfind('-', last - 1);
    if (before == std::string_view::npos || before == 0) return {};
    const std::string folder(rest.substr(0, before));
    return pid_in(name, what, folder) != 0 ? folder : std::string();
}

}  // namespace

FolderLock::FolderLock(fs::path lock_file, Wait wait) : FolderLock(std::move(lock_file), wait, lock_patience()) {}

FolderLock::FolderLock(fs::path lock_file, Wait wait, std::chrono::milliseconds patience)
    : path_(std::move(lock_file)), wait_(wait), patience_(patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        // O_NONBLOCK: a FIFO planted at the name neither blocks the open nor passes the check below.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat held {};
        const bool seen = ::fstat(fd_, &held) == 0;
        if (!seen || !S_ISREG(held.st_mode)) {
            error_ = seen ? EINVAL : errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const int rc = this->wait(give_up);
        struct stat named {};
        if (rc != 0) {
            error_ = errno;
        } else if (::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return;  // locked, and the file is still the one named
        }
        ::close(fd_);
        fd_ = -1;
        if (error_ != 0 || stopped_) return;
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // the file stays: another process may be waiting on it
}

// 0 once locked; -1 with errno on a failure (EWOULDBLOCK when not told to wait, ETIMEDOUT at `give_up`), or with
// `stopped_` set when the closing ended the wait.
int FolderLock::wait(std::chrono::steady_clock::time_point give_up) {
    std::optional<Waiting> waiting;
    std::optional<std::chrono::steady_clock::time_point> found_held;
    // Counts the wait, whichever way it ends.
    struct Count {
        std::optional<std::chrono::steady_clock::time_point>& since;
        std::chrono::steady_clock::duration& waited;
        ~Count() {
            if (since) waited += std::chrono::steady_clock::now() - *since;
        }
    } count{found_held, waited_};
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || wait_ == Wait::no) return -1;
        if (!waiting) {
            waiting.emplace(path_);
            found_held = std::chrono::steady_clock::now();
            found_held_ = true;
        }
        if (core::background::stopping()) {
            stopped_ = true;
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up) {
            errno = ETIMEDOUT;
            return -1;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, give_up - now));
    }
}

std::chrono::milliseconds lock_patience() {
    if (const std::optional<std::string> text = core::env_value("KORVANE_LOCK_PATIENCE_MS")) {
        if (const std::optional<std::uint64_t> ms = core::whole_number(*text, 86400000)) {
            return std::chrono::milliseconds(*ms);
        }
    }
    return kPatience;
}

std::string patience_text(std::chrono::milliseconds patience) {
    return fmt::format("{} s", double(patience.count()) / 1000.0);
}

std::optional<fs::path> waiting_on() {
    std::lock_guard lock(waits().mutex);
    if (waits().files.empty()) return std::nullopt;
    return waits().files.front();
}

std::string hidden_name(std::string_view what, std::string_view folder) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) {
        static std::atomic<std::uint64_t> fallback{0};
        random = std::uint64_t(std::random_device{}()) << 32 ^ std::random_device{}() ^ fallback.fetch_add(1);
    }
    return fmt::format(".{}-{}-{}-{:016x}", what, folder, ::getpid(), random);
}

fs::path lock_file(const fs::path& kits, std::string_view folder) {
    return kits / (folder.empty() ? std::string(kLock) : fmt::format("{}-{}", kLock, folder));
}

long pid_in(std::string_view name, std::string_view what, std::string_view folder) {
    if (name.substr(0, what.size()) != what || name.substr(what.size(), folder.size()) != folder) return 0;
    const std::string_view rest = name.substr(what.size() + folder.size());
    if (rest.empty() || rest.front() != '-') return 0;
    const std::size_t dash = rest.find('-', 1);
    if (dash == std::string_view::npos || rest[1] == '+' || dash + 1 == rest.size()) return 0;
    const std::optional<std::uint64_t> pid = core::whole_number(rest.substr(1, dash - 1), LONG_MAX);
    if (!pid || *pid == 0) return 0;
    const std::string_view random = rest.substr(dash + 1);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(std::uint8_t(c)) != 0; })) return 0;
    return long(*pid);
}

bool process_gone(long pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

std::vector<std::string> names_in(const fs::path& kits) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(kits, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

int move(int root, const std::string& from, const std::string& to, int failed) {
    keep::rename_seam(from, to);
    int err = failed;
    if (err == 0) {
        if (::renameat2(root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        err = errno;
    }
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        errno = err;
        return -1;
    }
    if (::mkdirat(root, to.c_str(), 0700) != 0) return -1;
    if (::renameat(root, from.c_str(), root, to.c_str()) == 0) return 0;
    err = errno;
    ::unlinkat(root, to.c_str(), AT_REMOVEDIR);
    errno = err;
    return -1;
}

std::string copy_of(std::string_view name) {
    for (const std::string_view what : {kReplacing, kSaving, kKept, kNotAKit}) {
        if (std::string folder = folder_in(name, what); !folder.empty()) return folder;
    }
    for (const std::string_view what : kLegacy) {
        if (name.size() > what.size() && name.substr(0, what.size()) == what) return std::string(name.substr(what.size()));
    }
    return {};
}

void recover_all(const fs::path& kits) {
    std::set<std::string> folders;
    for (const std::string& name : names_in(kits)) {
        if (std::string folder = copy_of(name); !folder.empty()) folders.insert(std::move(folder));
    }
    if (folders.empty()) return;
    struct Root {
        int fd;
        ~Root() {
            if (fd >= 0) ::close(fd);
        }
    } root{::open(kits.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) return;
    for (const std::string& folder : folders) {
        // A holder is moving this pack's kits (an install, or another scan): its renames take moments, and a
        // scan that did not wait for them could list the kits folder halfway. A holder that keeps the lock
        // longer (a stopped process) is passed over.
        for (int tries = 0;; ++tries) {
            const FolderLock lock(lock_file(kits, folder), FolderLock::Wait::no);
            if (lock.held()) {
                keep::recover(root.fd, kits, folder);
                break;
            }
            if (lock.error() != EWOULDBLOCK || tries == kScanPatience || core::background::stopping()) break;
            std::this_thread::sleep_for(kPoll);
        }
    }
}

}  // namespace dsp::gravlok::library::set_aside
