/*
 * Runs an external file chooser as a child process and collects the path it prints. start tries
 * zenity, then kdialog, and the resulting object owns both the child's pid and the read end of its
 * output pipe. Each poll drains the pipe and checks for the child's exit without blocking, and
 * gives its answer once the child is gone. Destroying the object earlier terminates and reaps the
 * child.
 */
#include "panels/host/file_dialog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace panels::host {
namespace {

// {"wav", "aif"} becomes "*.wav *.aif"; an empty list admits every file.
std::string patterns(const std::vector<std::string>& extensions) {
    std::string out;
    for (const std::string& e : extensions) {
        if (!out.empty()) out += ' ';
        out += "*." + e;
    }
    return out.empty() ? "*" : out;
}

// Starts argv[0] from PATH with its standard output on a pipe; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, int& out) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the raw pipe ends; the copy that dup2 makes on
    // standard output stays open across exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv holds pointers into these strings, so the copy must stay alive and unchanged until
    // posix_spawnp returns.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write end, reading would never report end of output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    // Non-blocking reads let read_available return at once when the pipe is empty and the dialog
    // is still open.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    out = fds[0];
    return pid;
}

}  // namespace

std::vector<std::string> FileDialog::zenity_args(std::string_view title, std::string_view filter,
                                                 const std::vector<std::string>& extensions) {
    return {"zenity", "--file-selection", "--title=" + std::string(title),
            "--file-filter=" + std::string(filter) + " | " + patterns(extensions)};
}

std::vector<std::string> FileDialog::kdialog_args(std::string_view title, std::string_view filter,
                                                  const std::vector<std::string>& extensions) {
    // kdialog takes the patterns before the filter's name, the reverse of zenity's order.
    return {"kdialog", "--title", std::string(title), "--getopenfilename", ".",
            patterns(extensions) + "|" + std::string(filter)};
}

std::optional<FileDialog> FileDialog::start(std::string_view title, std::string_view filter,
                                            const std::vector<std::string>& extensions) {
    for (const auto& args : {zenity_args(title, filter, extensions), kdialog_args(title, filter, extensions)}) {
        int out = -1;
        const pid_t pid = spawn(args, out);
        if (pid > 0) return FileDialog(pid, out);
    }
    return std::nullopt;
}

// The source is left with -1 in both handles, so its destructor neither closes the pipe nor
// signals the child.
FileDialog::FileDialog(FileDialog&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), output_(std::move(other.output_)) {}

FileDialog::~FileDialog() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child so no zombie remains; a signal arriving meanwhile only restarts
        // the wait.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Reads until the pipe is empty or at its end. Draining on each poll also keeps a child with much
// output from stalling on a full pipe.
void FileDialog::read_available() {
    if (out_ < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof(buf));
        if (n > 0) {
            output_.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {  // end of output
            close(out_);
            out_ = -1;
        }
        return;
    }
}

// An empty outer optional means the dialog is still open. The path is delivered once: later calls
// find no pid and answer as if cancelled.
std::optional<std::optional<std::string>> FileDialog::poll() {
    if (pid_ <= 0) return std::optional<std::string>();
    read_available();
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return std::nullopt;
    // The pid is reaped and may be reused by the system, so the destructor must not signal it.
    pid_ = -1;
    read_available();  // the child has gone: whatever it wrote is in the pipe now
    while (!output_.empty() && (output_.back() == '\n' || output_.back() == '\r')) output_.pop_back();
    // A failed wait, death by signal, a non-zero exit and empty output all count as cancelled.
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output_.empty())
        return std::optional<std::string>();
    // One path: a multi-line answer keeps its first line.
    if (auto nl = output_.find('\n'); nl != std::string::npos) output_.resize(nl);
    return std::optional<std::string>(output_);
}

std::optional<FileDialog> file_dialog(std::string_view title, std::string_view filter,
                                      const std::vector<std::string>& extensions) {
    return FileDialog::start(title, filter, extensions);
}

std::string no_dialog_message(std::string_view drop) {
    std::string text = "No file dialog: install zenity or kdialog";
    if (!drop.empty()) text += ", or drop a file " + std::string(drop);
    return text;
}

}  // namespace panels::host
