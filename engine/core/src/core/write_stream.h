// Writing into streams: the process's own open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N), FIFOs and
// devices, as a shell's redirection writes into them. The stream side of core::PendingFile (write_file.h); blocking
// I/O, never on the audio thread. Depends on POSIX (Linux).
#pragma once

#include <filesystem>
#include <string_view>

namespace core {

// [any thread] Writes all of `bytes` into `fd` (a pipe, FIFO, device, socket or file), as many writes as it takes:
// 0, or the errno of the write that failed. A reader that went away gives EPIPE: the SIGPIPE that write raises
// is held for the calling thread meanwhile and taken back, so that it never ends the process (a host's own
// handling of the signal is left as it was). A descriptor someone made non-blocking fails with EAGAIN when the
// reader is slower, as it does for any program writing into it.
int write_out(int fd, std::string_view bytes);

// [any thread] Ends the writing into a stream: a block device is flushed to the disk, then `fd` is closed. 0, or the
// errno of either step.
int close_stream(int fd);

// [any thread] The descriptor of this process that `name` in `folder` stands for, when `folder` is the process's
// own descriptor folder on the process file system (/proc/{pid}/fd or /proc/{pid}/task/{tid}/fd, where
// /proc/self/fd, /dev/fd and /dev/stdout lead), and `name` a descriptor number; else -1. The descriptor need
// not be open.
int own_descriptor(const std::filesystem::path& folder, std::string_view name);

}  // namespace core
