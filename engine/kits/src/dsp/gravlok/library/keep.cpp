/*
 * Decides what may be done with entries of the kits folder and carries it out through descriptors
 * of open folders, without following links. A finished install is recorded by `mark`, and `ours`
 * later compares that record with a fresh walk of the tree. `recover` gathers the copies left
 * under hidden names, judges them with `look`, `empty_tree` and `duplicate`, and then puts one
 * back, removes it or passes it to `keep_aside`. Messages go through `say`, which feeds the
 * collector open on the thread and the first live log. The test seams and the log list are shared
 * between threads, each behind its own mutex.
 */
#include "dsp/gravlok/library/keep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "dsp/gravlok/library/set_aside.h"
#include "dsp/processor.h"
#include "fx_presets/files.h"
#include "core/system_text.h"

namespace dsp::gravlok::library::keep {
namespace {

namespace fs = std::filesystem;

// `recover` takes `.replacing-` and `.saving-` names with a process id only once that process is
// gone, takes `.kept-` without asking, and brings `.not-a-kit-` entries back to a visible name.
constexpr std::string_view kReplacing = ".replacing-";
constexpr std::string_view kKept = ".kept-";
constexpr std::string_view kNotAKit = ".not-a-kit-";
constexpr std::string_view kSaving = ".saving-";

struct Seams {
    std::mutex mutex;
    RenameSeam rename;
    OpenSeam open;
};

Seams& seams() {
    static Seams* all = new Seams;  // never destroyed: install threads may outlive the exit handlers
    return *all;
}

struct Logs {
    std::mutex mutex;
    std::vector<std::weak_ptr<dsp::HostLog>> list;
};

Logs& logs() {
    static Logs* all = new Logs;
    return *all;
}

thread_local Collect* collecting = nullptr;

using core::system_text;

// An open descriptor, closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// A link as the last part of the name fails to open, so the walks below do not leave the tree
// through one.
int open_dir(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder ("." and ".." left out), sorted; false when it cannot be read.
bool entries(int dir, std::vector<std::string>& out) {
    // `fdopendir` takes over the descriptor and `closedir` closes it, so the listing gets one of
    // its own: the caller's `dir` stays open, and its read position is not moved.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return false;
    }
    // `readdir` returns null both at the end and on an error; only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
        errno = 0;
    }
    // Read before `closedir`, which may change errno.
    const bool ok = errno == 0;
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return ok;
}

// One line of a tree's listing: "d {path}" for a folder, "f {size} {ctime ns} {path}" for a file. False for
// anything else (a link, a special file) or what cannot be read.
bool walk(int dir, const std::string& prefix, std::set<std::string>& out) {
    std::vector<std::string> names;
    if (!entries(dir, names)) return false;
    for (const std::string& n : names) {
        // The marker is absent when `mark` walks the tree but present when `ours` does, so listing
        // it would make the two differ. Only the one at the top is skipped; a file of that name in
        // a subfolder is listed.
        if (prefix.empty() && n == kMarker) continue;
        const std::string path = prefix + n;
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            out.insert("d " + path);
            const Fd sub(open_dir(dir, n.c_str()));
            if (!sub || !walk(sub.fd, path + "/", out)) return false;
        } else if (S_ISREG(st.st_mode)) {
            // A file of 1200 bytes changed 5 ns after second 1700000000 gives "f 1200
            // 1700000000.000000005 samples/a.wav". Unlike the modification time, the change time
            // is not set by ordinary file calls, so an edit that keeps the size still shows.
            out.insert(fmt::format("f {} {}.{:09} {}", st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, path));
        } else {
            return false;
        }
    }
    return true;
}

// The whole content of a regular file below an open folder, not through a link.
bool read_file(int dir, const char* name, std::string& out) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang; this way it opens at once
    // and is turned away by the type check on the descriptor.
    const Fd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buf, std::size_t(n));
    }
}

// Goes by the names in `copy` alone: what only `kit` has does not count against it, and an empty
// `copy` matches any folder. A failed call answers false, which leads `recover` to keep the copy.
bool same_tree(int copy, int kit) {
    std::vector<std::string> names;
    if (!entries(copy, names)) return false;
    for (const std::string& n : names) {
        struct stat st {};
        struct stat other {};
        if (::fstatat(copy, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (::fstatat(kit, n.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            const Fd a(open_dir(copy, n.c_str()));
            const Fd b(open_dir(kit, n.c_str()));
            if (!a || !b || !same_tree(a.fd, b.fd)) return false;
        } else if (S_ISREG(st.st_mode)) {
            std::string x, y;
            if (!S_ISREG(other.st_mode) || st.st_size != other.st_size) return false;
            if (!read_file(copy, n.c_str(), x) || !read_file(kit, n.c_str(), y) || x != y) return false;
        } else if (S_ISLNK(st.st_mode)) {
            // Links are compared by their target text, not by what they lead to. `readlinkat` adds
            // no ending null, hence the lengths; if the kit's entry is no link, `lb` is -1 and
            // differs.
            char a[4096], b[4096];
            const ssize_t la = ::readlinkat(copy, n.c_str(), a, sizeof a);
            const ssize_t lb = ::readlinkat(kit, n.c_str(), b, sizeof b);
            if (la < 0 || la != lb || std::memcmp(a, b, std::size_t(la)) != 0) return false;
        } else {
            return false;  // a FIFO, a device: kept, whatever stands in the kit
        }
    }
    return true;
}

// Whether the tree below an open folder holds folders only.
bool only_folders(int dir) {
    std::vector<std::string> names;
    if (!entries(dir, names)) return false;
    for (const std::string& n : names) {
        // `open_dir` refuses files and links, so one of them anywhere, or a folder that cannot be
        // opened, makes the tree count as holding something.
        const Fd sub(open_dir(dir, n.c_str()));
        if (!sub || !only_folders(sub.fd)) return false;
    }
    return true;
}

// Each entry is unlinked first, which removes files and links themselves and fails on folders;
// those are emptied and then removed. Errors are passed over, and a folder that still holds
// something stays because AT_REMOVEDIR takes only empty ones.
void remove_below(int dir) {
    std::vector<std::string> names;
    if (!entries(dir, names)) return;
    for (const std::string& n : names) {
        if (::unlinkat(dir, n.c_str(), 0) == 0) continue;
        const Fd sub(open_dir(dir, n.c_str()));
        if (!sub) continue;
        remove_below(sub.fd);
        ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
    }
}

// Whether `name` is a hidden name "{what}{folder}-{pid}-{random}" of that folder.
bool names_copy_of(std::string_view name, std::string_view what, const std::string& folder) {
    return set_aside::pid_in(name, what, folder) != 0;
}

// When an entry was put at its name (its change time), for "newest first".
struct Aged {
    std::string name;
    struct timespec at {};
    bool kit = false;
};

bool newer(const Aged& a, const Aged& b) {
    if (a.at.tv_sec != b.at.tv_sec) return a.at.tv_sec > b.at.tv_sec;
    if (a.at.tv_nsec != b.at.tv_nsec) return a.at.tv_nsec > b.at.tv_nsec;
    return a.name > b.name;
}

}  // namespace

Look look(int root, const std::string& name) {
    {
        Seams& s = seams();
        // The seam runs with the mutex held, so it must not call `look` or set a seam itself; the
        // mutex is not recursive.
        std::lock_guard lock(s.mutex);
        if (s.open) {
            if (const int err = s.open(name); err != 0) return {Stands::unknown, err};
        }
    }
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Look{Stands::nothing, 0} : Look{Stands::unknown, errno};
    }
    if (!S_ISDIR(st.st_mode)) return {Stands::other, 0};
    const Fd dir(open_dir(root, name.c_str()));
    if (!dir) return errno == ENOTDIR || errno == ELOOP ? Look{Stands::other, 0} : Look{Stands::unknown, errno};
    struct stat doc {};
    if (::fstatat(dir.fd, "kit.json", &doc, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Look{Stands::other, 0} : Look{Stands::unknown, errno};
    }
    return {S_ISREG(doc.st_mode) ? Stands::kit : Stands::other, 0};
}

// Call it when the kit's files are finished, as a later write changes a time in the listing. The
// tree is walked before the marker is created, and O_EXCL makes an existing marker an EEXIST
// failure instead of writing over it.
int mark(int kit) {
    std::set<std::string> lines;
    if (!walk(kit, "", lines)) return EIO;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const Fd f(::openat(kit, std::string(kMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!f) return errno;
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(f.fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would leave `rest` as it is and loop for ever, so it ends as EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        rest.remove_prefix(std::size_t(n));
    }
    return ::fsync(f.fd) == 0 ? 0 : errno;
}

bool ours(int root, const std::string& name) {
    const Fd dir(open_dir(root, name.c_str()));
    if (!dir) return false;
    std::string text;
    if (!read_file(dir.fd, std::string(kMarker).c_str(), text)) return false;
    std::set<std::string> listed;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;  // cut short: not a marker we finished
        listed.insert(text.substr(at, end - at));
        at = end + 1;
    }
    std::set<std::string> now;
    if (!walk(dir.fd, "", now)) return false;
    // The tree now must be a subset of the listing, both sorted by std::set as `includes` needs.
    // With a.wav and b.wav listed, deleting b.wav still passes; adding c.wav or rewriting a.wav
    // gives a line the marker lacks and fails.
    return std::includes(listed.begin(), listed.end(), now.begin(), now.end());
}

bool duplicate(int root, const std::string& copy, const std::string& kit) {
    const Fd a(open_dir(root, copy.c_str()));
    const Fd b(open_dir(root, kit.c_str()));
    return a && b && same_tree(a.fd, b.fd);
}

bool empty_tree(int root, const std::string& name) {
    const Fd dir(open_dir(root, name.c_str()));
    return dir && only_folders(dir.fd);
}

core::Result<std::string> keep_aside(int root, const fs::path& kits, const std::string& name,
                                     const std::string& folder, std::string_view why) {
    // For folder "tom" this tries "tom (kept)", "tom (kept 2)" and so on to "tom (kept 999)". Only
    // a taken name leads to the next one; with all of them taken the answer is EEXIST and nothing
    // has moved.
    for (int n = 1; n < 1000; ++n) {
        const std::string to = n == 1 ? folder + " (kept)" : fmt::format("{} (kept {})", folder, n);
        if (set_aside::move(root, name, to) == 0) {
            say(fmt::format("{} {}: moved to {}", why, fx_presets::files::shown(kits / folder),
                            fx_presets::files::shown(kits / to)));
            return to;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            // Saved at once, since building and saying the message may change errno.
            const int err = errno;
            say(fmt::format("{} {}, and it cannot be moved aside to {}: {}", why,
                            fx_presets::files::shown(kits / folder), fx_presets::files::shown(kits / to),
                            system_text(err)));
            return core::error(system_text(err));
        }
    }
    return core::error(system_text(EEXIST));
}

void remove_tree(int root, const std::string& name) {
    if (::unlinkat(root, name.c_str(), 0) == 0) return;
    const Fd dir(open_dir(root, name.c_str()));
    if (!dir) return;
    remove_below(dir.fd);
    ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
}

void recover(int root, const fs::path& kits, const std::string& folder) {
    std::vector<Aged> copies;
    std::vector<std::string> hidden;
    std::set<std::string> saving;  // a save's new kit: one that never got its document is only what it wrote
    for (const std::string& name : set_aside::names_in(kits)) {
        const long pid = set_aside::pid_in(name, kReplacing, folder);
        const long saver = set_aside::pid_in(name, kSaving, folder);
        // An earlier version's save left ".replaced-{folder}" and ".saving-{folder}".
        const bool legacy = set_aside::copy_of(name) == folder &&
                            (name == ".replaced-" + folder || name == std::string(kSaving) + folder);
        // A copy whose process still runs belongs to an operation under way and is left alone.
        if ((pid != 0 && set_aside::process_gone(pid)) || (saver != 0 && set_aside::process_gone(saver)) ||
            names_copy_of(name, kKept, folder) || legacy) {
            struct stat st {};
            if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            copies.push_back({name, st.st_ctim, false});
            if (saver != 0 || name == std::string(kSaving) + folder) saving.insert(name);
        } else if (names_copy_of(name, kNotAKit, folder)) {
            hidden.push_back(name);
        }
    }
    if (copies.empty() && hidden.empty()) return;
    Look at = look(root, folder);
    const fs::path shown = kits / folder;
    if (at.stands == Stands::unknown) {
        say(fmt::format("cannot open {} ({}): the copies of it that an install set aside stay where they are",
                        fx_presets::files::shown(shown), system_text(at.error)));
        return;
    }
    for (const std::string& name : hidden) {
        (void)keep_aside(root, kits, name, folder, "an earlier version had hidden what stood at");
    }
    // A copy that cannot be opened stays where it is, whatever it is; one of empty folders holds nothing, and
    // neither does a save's new kit that never got its document (the save wrote all of it, from sources it left
    // in place).
    std::erase_if(copies, [&](Aged& c) {
        const Look l = look(root, c.name);
        c.kit = l.stands == Stands::kit;
        // True takes the copy out of the list only; on disk it is not touched.
        if (l.stands == Stands::unknown) return true;
        // Past this line the copy is either folders only or a save's new kit without its document.
        if (!empty_tree(root, c.name) && (c.kit || !saving.count(c.name))) return false;
        remove_tree(root, c.name);
        return true;
    });
    if (copies.empty()) return;
    std::sort(copies.begin(), copies.end(), newer);
    // Empty folders at the name hold nothing (an empty one is the claim of a rename on a file system that cannot
    // rename without replacing): the newest copy takes their place.
    if (at.stands == Stands::other && empty_tree(root, folder)) {
        remove_tree(root, folder);
        at = look(root, folder);
    }
    if (at.stands == Stands::nothing) {
        // Sorted newest first, so this finds the newest kit; only without any kit does the newest
        // copy of another sort go back.
        auto back = std::find_if(copies.begin(), copies.end(), [](const Aged& c) { return c.kit; });
        if (back == copies.end()) back = copies.begin();
        if (set_aside::move(root, back->name, folder) == 0) {
            at.stands = back->kit ? Stands::kit : Stands::other;
            // Taken out so that it is not compared with itself below. After a failed move it stays
            // in the list and goes to `keep_aside` like the others.
            copies.erase(back);
        }
    }
    for (const Aged& c : copies) {
        // Each copy is compared with what stands at the name now, not with the other copies: two
        // alike that differ from the kit are both kept.
        if (at.stands == Stands::kit && duplicate(root, c.name, folder)) {
            remove_tree(root, c.name);
        } else {
            (void)keep_aside(root, kits, c.name, folder, "an install or a save had set aside a copy of");
        }
    }
}

void say(std::string line) {
    if (collecting) collecting->lines_.push_back(line);
    std::shared_ptr<dsp::HostLog> log;
    {
        Logs& all = logs();
        std::lock_guard lock(all.mutex);
        std::erase_if(all.list, [](const std::weak_ptr<dsp::HostLog>& l) { return l.expired(); });
        // The shared pointer keeps the log alive after the lock is released; it may still be null
        // if the log ended since the line above.
        if (!all.list.empty()) log = all.list.front().lock();
    }
    // Outside the lock: the log may hand the line to the host.
    if (log) log->warn_once(std::hash<std::string>{}("kits folder\n" + line) | 1, "korvane: gravlok: " + line);
}

void log_to(const std::shared_ptr<dsp::HostLog>& log) {
    if (!log) return;
    Logs& all = logs();
    std::lock_guard lock(all.mutex);
    for (const auto& l : all.list) {
        if (l.lock() == log) return;
    }
    all.list.push_back(log);
}

// Collectors nest like a stack on one thread: the outer one gets the inner one's lines when the
// inner ends, after those it already holds. They must end in the reverse order of their making.
Collect::Collect() : outer_(collecting) { collecting = this; }

Collect::~Collect() {
    collecting = outer_;
    if (outer_) outer_->lines_.insert(outer_->lines_.end(), lines_.begin(), lines_.end());
}

void set_rename_seam(RenameSeam seam) {
    Seams& s = seams();
    std::lock_guard lock(s.mutex);
    s.rename = std::move(seam);
}

void rename_seam(const std::string& from, const std::string& to) {
    RenameSeam seam;
    {
        Seams& s = seams();
        std::lock_guard lock(s.mutex);
        // Copied out so that the seam runs without the lock, and may throw or set another seam.
        seam = s.rename;
    }
    if (seam) seam(from, to);
}

void set_open_seam(OpenSeam seam) {
    Seams& s = seams();
    std::lock_guard lock(s.mutex);
    s.open = std::move(seam);
}

}  // namespace dsp::gravlok::library::keep
