// What a file-system entry is, in words for the messages that refuse one of the wrong kind. Depends on nothing.
#pragma once

#include <sys/stat.h>

namespace core {

// [any thread] "a file" (regular), "a folder", "a named pipe", "a character device", "a block device", "a socket",
// "a link"; "not a file" for anything else.
constexpr const char* file_kind(mode_t mode) noexcept {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a file";
}

}  // namespace core
