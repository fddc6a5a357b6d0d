// Whole-file writing, the one way every file is written where the user also keeps things. Blocking file I/O,
// never on the audio thread. Depends on core/result, core/utf8 and POSIX (Linux; /proc/self/fd reopens the file
// held).
//
// Where the bytes go. The target's links (a chain of them, relative or absolute, in the folders of its path too)
// are followed by this code, one hop at a time, as the kernel would follow them for a shell's redirection. Then
// the target is looked at once: its folder and what stands at its name are held open (O_PATH, not following a
// link, never waiting), and every later choice (refusal, in place or renamed, owner, group, ACL, mode) is made
// for the file held, never for a name looked at again:
// - Nothing: the bytes go to a temporary file made beside it under a hidden, unguessable name with O_EXCL (so
//   nothing that stands there, the user's "out.wav.tmp" included, is opened or written over), which is flushed
//   to the disk and renamed onto the name only if it is still free (RENAME_NOREPLACE, or a hard link where the
//   file system lacks it).
// - A plain file with one name, whose owner and group the process may give a new file (root, or the file's
//   owner in one of its groups): the same temporary file takes the held file's owner, group, ACL and mode and is
//   exchanged with it (RENAME_EXCHANGE); what came out is checked to be the held file (device and inode), else
//   it goes back and the write is refused. Readers see the old file or the new one, whole.
// - A plain file with other hard links, or one whose owner or group the process may not give a new file (it is
//   not root and not the owner, or not in the file's group), or one in a folder where the process may make no
//   file: the finished temporary file is copied into the held file itself, opened anew through the descriptor
//   held (never through its name), after room for it is reserved, as a shell's `>` writes into it: every name
//   shows the new content, and the file keeps its owner, group, mode and ACL (whoever could read it before reads
//   it after, nobody else). Its name must still lead to it. The temporary file, which stays the writer's and
//   owner-only (made in the temporary-file folder, $TMPDIR else /tmp, where the file's own folder takes none), is
//   then removed.
// - One of the process's own open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, and links
//   to them): that open stream, never the file its link text names. The bytes go into a duplicate of the
//   descriptor, so they land where a shell's redirection set it up: appended where it appends, at its offset
//   otherwise (which they move on), whatever it leads to (a file, one with other names or none left, a pipe, a
//   terminal, a device). Nothing is made or renamed. A descriptor that is not open, or not for writing, or a
//   folder, is refused.
// - A FIFO or a character or block device: the one held is opened for writing as a shell's redirection opens it,
//   before anything is written (a FIFO that no program reads from is refused then). A socket is refused.
// - A folder, or a target ending in "/" (a folder, as for a shell: "Is a directory", or "Not a directory" where
//   a file stands): refused.
// A stream (a descriptor, a FIFO, a device) gets its bytes as Streaming says: gathered in an unnamed file in
// memory and written into it by move() (for small content), or as they are written to fd() (content of any
// size: memory stays bounded, a FIFO's reader gets them as they are made).
// Who may read it. The temporary file is made owner-only and takes nothing from any file but the one held: at
// the move, that file's owner, group, access ACL and permission bits as they are then (a mode or ACL its owner
// set while the content was made is kept), in that order (no step opens it to more accounts than that file),
// where it is to take its place; nothing where its content goes into that file. A new file takes, once it has
// its name, what a shell's redirection would give it (the folder's default ACL, else 0666 less the umask). An
// ACL the file system cannot keep leaves its named accounts out.
// Never followed or written, refused before anything is made, with a message naming what and why: a link in a
// folder that every user may write to and whose sticky bit is set (as /tmp), unless the link is the writer's own
// or the folder owner's (the kernel's protected-link rule, applied here whatever the machine's setting, since
// this code reads links itself); a chain of more than 40 links; in a sticky folder that others (all, or its
// group) may write to, a FIFO or a plain file (however many names it has) that is neither the writer's nor the
// folder owner's (the kernel's protected-FIFO and protected-regular rules, which it applies only to opens that
// may create, applied here whatever the setting and for root too). A plain file the process may not write (by
// its mode, as the kernel checks access) is refused as a shell's redirection refuses it; one it may write but not
// read is written.
// Another program acting meanwhile. Nothing waits, and nothing goes into or comes from a file that was not held:
// a name found free that something took since fails, naming that thing's owner and folder where it is another
// account's ("{file} is a file of uid N (name) that came to stand in {folder} while it was being written: ..."),
// else with "{file} changed while it was being written"; so does a held file that left its name or was swapped
// for something else (a FIFO, a folder, another file). What came to stand there stays as it is. In a folder where
// another account may rename what is in it (its own, or one it may write whose sticky bit is not set), that
// account may also move the temporary file away and put its own file under the temporary file's name, which the
// rename would then put at the target: what the rename put there is checked to be the temporary file (device and
// inode), else it is moved back under the temporary file's name (an exchange undone, or a rename back where
// that name is still free), the target is left as it was, and the write fails with "a {kind} of uid N (name)
// came to stand at {temporary}, in place of the file being written, ...", naming where the new content is (the
// temporary file, wherever that account moved it, readable by no account the target would not let read it). One
// exception,
// so that two saves of one name by the same account both succeed (the last one's content stays): a plain file
// of the writer's own with one name, which no other account can make or link to, is replaced (by exchange, as
// the file held would be); the new file still takes nothing from it.
// set_write_step_hook lets a test make such a change at each step.
//
// What a failure leaves. A refusal, or any failure before move(), changes nothing and leaves nothing (the
// temporary file is removed; a gathering stream's reader sees it opened and closed with nothing written, one
// written as it goes has had what was written); the error is the failing step's own (a full disk: "No space
// left on device"; a file-size limit with SIGXFSZ ignored: "File too large"). A rename that fails leaves the old
// file whole. A copy into a file (one with other names, or another owner's) that stops partway (a full disk
// after the reservation, a size limit) leaves that file cut or mixed, and the temporary file, holding the whole
// new content, stays: the error message names it (kept_note). A write into a FIFO or device that stops partway
// has passed part of the bytes to it; nothing is left on the disk. After a crash: beside a plain file, the old or
// the new file, whole, and perhaps a hidden ".{name}.{pid}-{hex}.tmp" (the new content, owner-only, or for an
// instant the old file); a file written in place may be cut or mixed while its temporary file (beside it, or in
// the temporary-file folder) holds the whole new content; a FIFO or device has had part of the bytes or none.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// Whether a write may replace what stands at its target.
enum class Existing { replace, keep };

// The steps of a write at which another process may change what stands at the target's name: after the look
// at it (`looked`), once the temporary file is made (`made`), when the content is finished (`finishing`) and
// just before the file takes the content (`moving`: the rename, or the open of a hard-linked file).
enum class WriteStep { looked, made, finishing, moving };
using WriteStepHook = void (*)(WriteStep step, const std::filesystem::path& file, void* context);
// [main thread] For tests: `hook` is called with `context` at each step of every write from now on, with the
// file the target leads to, so that a test can change what stands there at exactly that moment. Null (as at
// start) for none.
void set_write_step_hook(WriteStepHook hook, void* context = nullptr);

// What a stream at the target (a FIFO, a device, one of the process's own descriptors) receives, and when.
// gathered: fd() is an unnamed file in memory, written into the stream by move(), so that a failure before then
// sends nothing; for content that is small. as_written: fd() is the stream itself (not seekable: write the
// content in order, with core::write_out), each byte goes out as it is written and memory stays bounded whatever
// the content's size; a failure partway has passed part of it. A plain file at the target is written through a
// temporary file either way.
enum class Streaming { gathered, as_written };

// A file being written that ends as the target or not at all: its content goes to fd() (seekable, read and
// write), finish() ends the writing and move() puts it where the target names. Destroyed before that, it is
// removed and the target is untouched.
class PendingFile {
public:
    // [any thread] Follows the target's links and makes the file the content is written to, as the header says.
    // With Existing::replace, a refusal (a link not followed, a folder or a name ending in "/", a socket, a FIFO
    // nobody reads, a file the process may not write, another account's FIFO or file in a shared sticky folder, a
    // descriptor not open for writing) happens here, before anything is written. With Existing::keep, anything
    // that stands at the target, a dangling link included, stays and move() fails with EEXIST. error() tells
    // whether it could not be made.
    explicit PendingFile(const std::filesystem::path& target, Existing existing = Existing::replace,
                         Streaming streaming = Streaming::gathered);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The target as given.
    const std::filesystem::path& target() const { return target_; }
    // 0, or the errno of following the target or making the file; reason() says more.
    int error() const { return error_; }
    // The open file to write the content to, -1 once finished or when it could not be made: seekable, read and
    // write, unless streams().
    int fd() const { return fd_; }
    // Whether fd() is the stream at the target itself (Streaming::as_written): write-only, not seekable.
    bool streams() const { return direct_; }
    // The process's own descriptor the target names (1 for /dev/stdout), else -1.
    int descriptor() const { return descriptor_; }
    // [any thread] Whether this content and `other`'s would land in the same place: the same file (by device and
    // inode, through links and other names; where neither file exists yet, the same name in the same folder, the
    // folder by device and inode, so that a bind mount's two paths to it count as one), or the same FIFO, pipe or
    // block device. Two character devices (/dev/null twice) never count as the same: each write goes in
    // whole.
    bool same_destination(const PendingFile& other) const;
    // The hidden temporary file beside the target (in the temporary-file folder where the target's folder takes
    // none); empty when the content goes into a stream (a FIFO, a device, a descriptor) or when none could be
    // made.
    const std::filesystem::path& temporary() const { return temporary_; }

    // Ends the writing: the temporary file is flushed to the disk. 0, or an errno (the file is removed then);
    // reason() says more.
    int finish();
    // Puts the finished content where the target names, as the header says: the temporary file first takes the
    // owner, group, access ACL and permission bits the file held has now, where it is to take that file's place
    // (nothing where its content is to go into that file), or a new file's once it has the name. 0, or an errno.
    int move();
    // "; the new content is whole in {temporary}" after a copy into the file held that stopped partway,
    // else empty: what an error message adds so that the user can find the content.
    std::string kept_note() const;
    // [any thread] What went wrong, for a message "could not write {target}: {reason}", given the errno a step
    // returned (or the caller's own writing to fd() met): the system's text, or the link, folder, FIFO or socket
    // at fault, followed by kept_note().
    std::string reason(int err) const;

private:
    int fail(int err, std::string why = {});
    int changed();
    int taken();
    int intruded(const struct stat& st, const std::string& outcome);
    int temporary_folder() const { return scratch_ >= 0 ? scratch_ : folder_; }
    int make_temporary(int folder, const std::filesystem::path& path);
    void open_temporary();
    void remove_temporary();
    bool placed_ours(struct stat& found) const;
    int claim_name();
    int rename_into_place();
    int write_in_place();
    int write_into_special();
    // The stream side, in write_stream.cpp.
    void open_descriptor(int descriptor);
    void take_stream();
    int finish_stream();

    std::filesystem::path target_;
    std::filesystem::path resolved_;  // the file the target names, links followed: absolute, without links
    std::filesystem::path temporary_;
    std::string name_;  // resolved_'s last name, in folder_
    Existing existing_;
    Streaming streaming_;
    bool link_at_target_ = false;  // the target's own name is a link
    int folder_ = -1;   // resolved_'s folder, held (O_PATH)
    int scratch_ = -1;  // the folder of a temporary file made elsewhere, where resolved_'s takes none (O_PATH)
    int held_ = -1;     // what stood at resolved_ when the constructor looked, held (O_PATH); -1: nothing stood
    int fd_ = -1;
    int content_ = -1;  // the finished temporary file, kept open for a write in place
    int staged_ = -1;   // the finished content for a FIFO or device (an unnamed file in memory)
    int special_ = -1;  // the FIFO, device or descriptor's duplicate, open for writing, while gathering
    int descriptor_ = -1;
    bool direct_ = false;    // fd_ is the stream (Streaming::as_written)
    bool in_place_ = false;  // the content goes into the file held rather than taking its place
    int error_ = 0;
    std::string why_;  // the reason of error_, when the system's text alone would not say it
    bool placed_ = false;
    bool kept_ = false;
    std::optional<struct stat> looked_;  // held_, as the constructor saw it
    std::optional<struct stat> folder_looked_;  // folder_, as the constructor saw it (none for a link of /proc)
    bool others_may_move_ = false;  // another account may rename or remove the entries of folder_
    struct stat made_ {};                // the temporary file
};

// [any thread] The process's own descriptor that `target` names (1 for /dev/stdout, through links too), as a
// PendingFile would find it; -1 for any other target. Nothing is opened or made.
int own_descriptor_of(const std::filesystem::path& target);

// [any thread] Writes bytes to target through a PendingFile. Errors: "could not write {target}: {reason}", the
// target as given (ill-formed UTF-8 replaced), the reason as PendingFile::reason says.
Status write_file(const std::filesystem::path& target, std::string_view bytes, Existing existing);
// [any thread] The same through a PendingFile made earlier, so that a refusal comes before the work that makes
// the bytes (and a FIFO's reader waits from then on).
Status write_file(PendingFile& file, std::string_view bytes);

}  // namespace core
