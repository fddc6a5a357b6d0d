// The hidden names of the kits folder and of its "user" folder: a folder's lock among processes
// (".korvane-lock-{folder}"; ".korvane-lock" for a whole folder), the copy of a kit that an install or a user-kit save sets aside for its move
// (".replacing-{folder}-{pid}-{random}"), the new kit a save prepares (".saving-{folder}-{pid}-{random}"), the
// names earlier versions used for kept copies (".kept-...") and hidden entries (".not-a-kit-..."), and the
// renames that never replace what stands at a name. The installer runs the recovery (keep.h) of its own pack
// under that pack's lock before it moves a kit in, a save runs it for the user kits; every install start and
// every scan of the kits library runs it for every folder of both, so that a kit set aside by a process that
// ended between its two renames is back at the next scan. Blocking file I/O on the caller's thread, never the
// audio thread. Depends on the standard library and POSIX.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dsp::gravlok::library::set_aside {

// An exclusive lock on a pack's folder among processes: its lock file, held with flock. Lock files stay where
// they are once made (removing one while another process waits on it would let a third lock a new file of the
// same name); one is only ever opened, never followed through a link, and anything but a regular file at its name
// is an error (ELOOP, EISDIR or EINVAL). A waiter that wakes on a file that someone else removed takes the lock
// again on the new one. When told to wait, the wait polls, so that the plug-in's closing (core::background) ends
// it within a poll period even when the holder is a process that never lets go (stopped, or hung), and it gives
// up after `patience` (error() is ETIMEDOUT); otherwise a lock held elsewhere is not taken (error() is
// EWOULDBLOCK).
class FolderLock {
public:
    enum class Wait : bool { no, yes };
    FolderLock(std::filesystem::path lock_file, Wait wait);
    FolderLock(std::filesystem::path lock_file, Wait wait, std::chrono::milliseconds patience);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }
    // True when the plug-in began closing while another holder kept the lock; the lock is not held then.
    bool stopped() const { return stopped_; }
    // True when the wait gave up: another holder kept the lock for the whole patience.
    bool timed_out() const { return error_ == ETIMEDOUT; }
    const std::filesystem::path& path() const { return path_; }
    // Whether another holder had the lock when a wait for it began, and how long the wait lasted (from then to
    // when the lock was taken or the wait ended; zero when the lock was free). Callers that take several locks in
    // a row give each what the waits before it left of one patience.
    bool found_held() const { return found_held_; }
    std::chrono::steady_clock::duration waited() const { return waited_; }

private:
    int wait(std::chrono::steady_clock::time_point give_up);

    std::filesystem::path path_;
    Wait wait_;
    std::chrono::milliseconds patience_;
    int fd_ = -1;
    int error_ = 0;
    bool stopped_ = false;
    bool found_held_ = false;
    std::chrono::steady_clock::duration waited_{};
};

// [any thread] A hidden name beside the kits that nobody can guess ahead, ".{what}-{folder}-{pid}-{random}": the
// process id (so that leftovers of a dead process can be told apart) and 64 random bits. Whoever makes it must do
// so with a call that fails when the name is taken.
std::string hidden_name(std::string_view what, std::string_view folder);

// [any thread] The lock file of the pack installed at kits/folder, or, with an empty folder, of the whole folder.
std::filesystem::path lock_file(const std::filesystem::path& kits, std::string_view folder);

// [any thread] How long a FolderLock told to wait waits for another holder: 30 s, or the whole milliseconds of
// the environment variable KORVANE_LOCK_PATIENCE_MS (core::env_value) when it holds a number (for tests).
std::chrono::milliseconds lock_patience();

// [any thread] The patience as a reader takes it: "30 s", "0.2 s".
std::string patience_text(std::chrono::milliseconds patience);

// [any thread] The lock file that a FolderLock of this process has found held by another holder and waits on
// now (of several, the one waited on longest), or none: a panel whose save runs says that it waits.
std::optional<std::filesystem::path> waiting_on();

// [any thread] The process id in a hidden name "{what}{folder}-{pid}-{random}" (`what` is ".installing-",
// ".replacing-" or ".kept-"), or 0 when the name is not one of them for that folder.
long pid_in(std::string_view name, std::string_view what, std::string_view folder);

// [any thread] Whether no process has the id any more.
bool process_gone(long pid);

// [caller's thread] The names in the kits folder, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& kits);

// [under the pack's lock] Renames `from` to `to` within the open kits folder `root` without replacing anything
// that stands at `to`: 0, or -1 with errno. `failed`, when not 0, is taken as the rename's answer without trying
// it (a test's fake step). Where the file system cannot rename without replacing (EINVAL, ENOSYS or ENOTSUP), the
// name is claimed with an empty folder (mkdir fails when anything stands there) and the rename replaces only that
// claim; as every install renames under the lock, only a process that removes the claim and plants its own
// folder within that instant could be replaced.
int move(int root, const std::string& from, const std::string& to, int failed = 0);

// [any thread] The folder whose copy a hidden name holds: ".replacing-", ".saving-" (a user-kit save's new kit
// before its move), ".kept-" and ".not-a-kit-" names "{what}{folder}-{pid}-{random}", and the names an earlier
// version's user-kit save used, ".replaced-{folder}" and ".saving-{folder}". Empty for any other name.
std::string copy_of(std::string_view name);

// [caller's thread] keep::recover for every pack that has a set-aside copy (or an entry an earlier version hid)
// in `kits`, each under its pack's lock when that lock is free (a holder is installing that pack and recovers it
// itself).
void recover_all(const std::filesystem::path& kits);

}  // namespace dsp::gravlok::library::set_aside
