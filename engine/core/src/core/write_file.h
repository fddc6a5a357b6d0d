// Whole-file writing, the one way every file is written where the user also keeps things: the bytes go to a
// temporary file made beside the target under a hidden, unguessable name with O_EXCL (so nothing that stands
// there, the user's "out.wav.tmp" included, is ever opened or written over), and only the finished file is
// moved onto the target. Readers never see a half-written file, a failure leaves the target as it was, and
// nothing but the target itself is ever replaced. Replacing keeps what the user set on the target: a symbolic
// link (or a chain of them) is followed and the file it names is replaced in its own folder (a link to nothing
// gets that file made, as a shell's redirection would, so the link keeps its meaning); the replacement takes the
// old file's permission bits and, where the process may set them, its owner and group; a file with other hard
// links is written in place so that every name shows the new content. Blocking file I/O, never on the audio
// thread. Depends on core/result, core/utf8 and POSIX.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// Whether a write may replace what stands at its target.
enum class Existing { replace, keep };

// A temporary file beside a target, open for reading and writing, that ends as the target or not at all: it is
// closed and removed unless move() put it in place.
class PendingFile {
public:
    // [any thread] Makes the temporary file in the folder of the file target names (links followed; the current
    // folder when it names none). error() tells whether it could not be made (ELOOP for a chain of links that
    // never ends; temporary() is then empty).
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // 0, or the errno of making the temporary file.
    int error() const { return error_; }
    // The open temporary file, -1 once finished or when it could not be made.
    int fd() const { return fd_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Gives the file the permission bits, owner and group of the file it replaces (owner and group where the
    // process may), flushes the written bytes to the disk and closes it: 0, or an errno (the file is removed then).
    int finish();
    // Moves the finished file onto the target: 0, or an errno (the file is removed then). With Existing::replace,
    // a file with other hard links gets the bytes written in place instead: when that write stops partway the
    // temporary file is left, whole, and kept_note() names it. With Existing::keep, anything that stands at the
    // target, a dangling link included, stays and the move fails with EEXIST.
    int move(Existing existing);
    // "; the new content is whole in {temporary}" after an in-place write that stopped partway, else empty: what
    // an error message adds so that the user can find the content.
    std::string kept_note() const;

private:
    void discard();

    int write_in_place();

    std::filesystem::path target_;
    std::filesystem::path resolved_;  // the file move(Existing::replace) replaces: target, its links followed
    std::filesystem::path temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool placed_ = false;
    bool kept_ = false;
};

// [any thread] Writes bytes to target through a PendingFile. Errors: "could not write {file}: {reason}", naming
// the temporary file when writing it fails and target when moving it fails (paths with ill-formed UTF-8
// replaced), followed by the kept_note() of an in-place write that stopped partway.
Status write_file(const std::filesystem::path& target, std::string_view bytes, Existing existing);

}  // namespace core
