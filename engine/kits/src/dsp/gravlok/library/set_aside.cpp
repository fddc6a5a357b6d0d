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
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/background.h"
#include "core/number_read.h"

namespace dsp::gravlok::library::set_aside {
namespace {

namespace fs = std::filesystem;

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr std::string_view kReplacing = ".replacing-";
constexpr std::string_view kKept = ".kept-";

// Whether `name` in the open folder `root` is a kit: a folder, not a link, holding a file kit.json (not a link
// either).
bool is_kit(int root, const std::string& name) {
    const int dir = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    struct stat st {};
    const bool kit = ::fstatat(dir, "kit.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    ::close(dir);
    return kit;
}

// What stands at a kit's name.
enum class Stands { nothing, kit, other, unknown };

Stands what_stands(int root, const std::string& name) {
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Stands::nothing : Stands::unknown;
    }
    return is_kit(root, name) ? Stands::kit : Stands::other;
}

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

FolderLock::FolderLock(fs::path lock_file, Wait wait) : path_(std::move(lock_file)), wait_(wait) {
    for (;;) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        const int rc = this->wait();
        struct stat held {};
        struct stat named {};
        if (rc != 0) {
            error_ = errno;
        } else if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                   held.st_ino == named.st_ino) {
            return;  // locked, and the file is still the one named
        }
        ::close(fd_);
        fd_ = -1;
        if (error_ != 0 || stopped_) return;
    }
}

FolderLock::~FolderLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

// 0 once locked; -1 with errno on a failure (EWOULDBLOCK when not told to wait), or with `stopped_` set when the
// closing ended the wait.
int FolderLock::wait() {
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || wait_ == Wait::no) return -1;
        if (core::background::stopping()) {
            stopped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(kPoll);
    }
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
    return kits / (".lock-" + std::string(folder));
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

void recover(int root, const fs::path& kits, const std::string& folder, const Move& move) {
    std::vector<std::string> replaced;
    std::vector<std::string> kept;
    for (const std::string& name : names_in(kits)) {
        if (const long pid = pid_in(name, kReplacing, folder); pid != 0 && process_gone(pid)) {
            replaced.push_back(name);
        } else if (pid_in(name, kKept, folder) != 0) {
            kept.push_back(name);
        }
    }
    if (replaced.empty() && kept.empty()) return;
    const Stands at = what_stands(root, folder);
    if (at == Stands::unknown) return;
    // Puts the first of `names` that will go back at the kit's name; whether one did.
    const auto put_back = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (move(name, folder) == 0) return true;
        }
        return false;
    };
    if (at == Stands::kit) {
        for (const std::string& name : replaced) {
            std::error_code ec;
            fs::remove_all(kits / name, ec);
        }
        return;
    }
    if (at == Stands::other) {
        // Something that is not a kit stands at the name. The empty folders that installs now gone set aside
        // hold nothing and go.
        std::erase_if(replaced, [&](const std::string& name) {
            return ::unlinkat(root, name.c_str(), AT_REMOVEDIR) == 0;
        });
        std::vector<std::string> replaced_kits;
        for (const std::string& name : replaced) {
            if (is_kit(root, name)) replaced_kits.push_back(name);
        }
        if (!replaced_kits.empty()) {
            // An install that is gone set this kit aside and never put its new one in place: the kit goes back,
            // and what stands there is taken away (an empty folder, the claim of a rename, is removed).
            std::string displaced;
            if (::unlinkat(root, folder.c_str(), AT_REMOVEDIR) != 0) {
                displaced = hidden_name("not-a-kit", folder);
                if (move(folder, displaced) != 0) return;  // everything stays where it is
            }
            if (put_back(replaced_kits)) return;
            if (!displaced.empty()) move(displaced, folder);
            return;
        }
        // An empty folder at the name (a claim) holds nothing either: what a gone install set aside takes its
        // place. Kept copies wait until the name is free.
        if (replaced.empty() || ::unlinkat(root, folder.c_str(), AT_REMOVEDIR) != 0) return;
        put_back(replaced);
        return;
    }
    std::vector<std::string> kits_aside;
    std::vector<std::string> others_aside;
    for (const auto* names : {&kept, &replaced}) {
        for (const std::string& name : *names) (is_kit(root, name) ? kits_aside : others_aside).push_back(name);
    }
    if (!put_back(kits_aside)) put_back(others_aside);
}

void recover_all(const fs::path& kits) {
    std::set<std::string> folders;
    for (const std::string& name : names_in(kits)) {
        for (const std::string_view what : {kReplacing, kKept}) {
            if (std::string folder = folder_in(name, what); !folder.empty()) folders.insert(std::move(folder));
        }
    }
    if (folders.empty()) return;
    const int root = ::open(kits.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    for (const std::string& folder : folders) {
        const FolderLock lock(lock_file(kits, folder), FolderLock::Wait::no);
        if (!lock.held()) continue;
        recover(root, kits, folder, [root](const std::string& from, const std::string& to) {
            return set_aside::move(root, from, to);
        });
    }
    ::close(root);
}

}  // namespace dsp::gravlok::library::set_aside
