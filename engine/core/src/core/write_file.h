// Whole-file writing, the one way every file is written where the user also keeps things: the bytes go to a
// temporary file made beside the target under a hidden, unguessable name with O_EXCL (so nothing that stands
// there, the user's "out.wav.tmp" included, is ever opened or written over), and only the finished file is
// moved onto the target. Readers never see a half-written file, a failure leaves the target as it was, and
// nothing but the target itself is ever replaced. Blocking file I/O, never on the audio thread. Depends on
// core/result, core/utf8 and POSIX.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace core {

// Whether a write may replace what stands at its target.
enum class Existing { replace, keep };

// A temporary file beside a target, open for reading and writing, that ends as the target or not at all: it is
// closed and removed unless move() put it in place.
class PendingFile {
public:
    // [any thread] Makes the temporary file in target's folder (the current folder when target names none).
    // error() tells whether it could not be made.
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // 0, or the errno of making the temporary file.
    int error() const { return error_; }
    // The open temporary file, -1 once finished or when it could not be made.
    int fd() const { return fd_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Flushes the written bytes to the disk and closes the file: 0, or an errno (the file is removed then).
    int finish();
    // Moves the finished file onto the target: 0, or an errno (the file is removed then). With Existing::keep,
    // anything that stands at the target, a dangling link included, stays and the move fails with EEXIST.
    int move(Existing existing);

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool placed_ = false;
};

// [any thread] Writes bytes to target through a PendingFile. Errors: "could not write {file}: {reason}", naming
// the temporary file when writing it fails and target when moving it fails (paths with ill-formed UTF-8
// replaced).
Status write_file(const std::filesystem::path& target, std::string_view bytes, Existing existing);

}  // namespace core
