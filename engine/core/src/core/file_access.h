// Who may read a file the writer makes or replaces, and which files of other accounts it may write: the
// owner, group, POSIX ACL and permission bits a replacing file takes over from the old one, what a new file
// gets (as a shell's redirection makes it), and the kernel's rules for shared sticky folders. Used by
// core::PendingFile (core/write_file.h). Depends on core/utf8 and POSIX (Linux, extended attributes).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace core {

// "uid {n} ({name})", or "uid {n}" for an id without a name.
std::string user_text(uid_t uid);

// In a folder whose sticky bit is set and that others (all, or its group) may write to, as /tmp, the kernel's
// protected-FIFO and protected-regular rules keep a shell's redirection out of the FIFOs and plain files there
// that are neither the writer's nor the folder owner's. It applies them only to opens that may create; the
// writer opens existing names without that flag and renames over them, so it applies them itself, as
// `fs.protected_fifos=1` (widened to folders its group may write) and `fs.protected_regular=2`, whatever the
// machine's setting and for root too. Empty when `st` (at `file`, in `folder`, described by `dir`) may be
// written, else why not.
std::string protected_in_sticky(const std::filesystem::path& file, const struct stat& st,
                                const std::filesystem::path& folder, const struct stat& dir);
// The access ACL of the file held open in `held` (an O_PATH descriptor will do) as the kernel keeps it: 0, ENODATA
// where it has none, or another errno (ENOTSUP where the file system keeps none).
int read_access_acl(int held, std::string& out);

// Gives the finished temporary file `fd` (made owner-only) the owner and group of `old`, the file it replaces:
// whether it has both now. Only a privileged process may give a file away; any owner may choose a group it
// belongs to (tried alone when both cannot be given). The permission bits stay owner-only (a change of owner
// clears set-id bits, so this comes first).
bool give_owner(int fd, const struct stat& old);
// Gives the finished temporary file `fd`, which has `old`'s owner and group, `old`'s access ACL (`acl`, empty for
// none) and then its permission bits (bits set on a file with an ACL set its mask). An ACL the file system cannot
// keep leaves the owning group what its own entry and the mask gave it, and the named accounts nothing. 0, or an
// errno.
int take_access(int fd, const struct stat& old, const std::string& acl);
// Gives the finished temporary file `fd` (made owner-only) what a file made new in `folder` by a shell's
// redirection gets: the folder's default ACL with mode 0666 applied (the umask does not count then), else 0666
// less the umask. 0, or an errno.
int take_new(int fd, const std::filesystem::path& folder);

}  // namespace core
