// The native open-file dialog as a child process (zenity, else kdialog), started with an argument vector and
// polled from the view's timer, so the host's main thread never waits for it. Depends on nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panels::host {

class FileDialog {
public:
    // [main thread] Starts the first dialog program found; none when neither can be started.
    static std::optional<FileDialog> start(std::string_view title, std::string_view filter,
                                           const std::vector<std::string>& extensions);
    FileDialog(FileDialog&& other) noexcept;
    FileDialog& operator=(FileDialog&&) = delete;
    ~FileDialog();  // a dialog still open is closed (its answer goes nowhere)

    // [main thread] None while the dialog is open; then the chosen path, or none inside when it was cancelled.
    std::optional<std::optional<std::string>> poll();

    // The argument vectors of the two programs (exposed for the tests).
    static std::vector<std::string> zenity_args(std::string_view title, std::string_view filter,
                                                const std::vector<std::string>& extensions);
    static std::vector<std::string> kdialog_args(std::string_view title, std::string_view filter,
                                                 const std::vector<std::string>& extensions);

private:
    FileDialog(pid_t pid, int out) : pid_(pid), out_(out) {}
    void read_available();

    pid_t pid_ = -1;
    int out_ = -1;  // the read end of the child's standard output
    std::string output_;
};

// [main thread] The native open-file dialog, titled `title`, with one file-type filter named `filter` that
// admits the extensions (without the dot). It runs as a child process: the caller polls it from its timer and
// draws no frames meanwhile; none when no dialog program can be started.
std::optional<FileDialog> file_dialog(std::string_view title, std::string_view filter,
                                      const std::vector<std::string>& extensions);

// [any thread] What a panel shows when no dialog program can be started: which programs to install and, when
// `drop` names a place where a dropped file does the same ("onto the panel"), that the file can be dropped there.
std::string no_dialog_message(std::string_view drop);

}  // namespace panels::host
