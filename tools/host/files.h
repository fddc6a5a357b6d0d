// Whole-file reads for the command-line tools (they write with core::write_file), and where their reports go.
// Depends on core (file writing).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace core {
class PendingFile;
}

namespace host {

// The whole file into `out`; false and "cannot read {path}: {the system's reason}" in `error` when it cannot be
// read (a folder is "Is a directory").
bool read_file(const std::string& path, std::string& out, std::string& error);

// Where a tool prints its report: standard error when one of its outputs (null ones skipped) is its own standard
// output (/dev/stdout, /dev/fd/1, or another descriptor open on the same file or pipe), so that the report never
// lands in the output; else standard output.
std::FILE* report_stream(std::initializer_list<const core::PendingFile*> outputs);
// The same for outputs given by their paths (written elsewhere; empty ones skipped).
std::FILE* report_stream(std::initializer_list<std::string> outputs);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, so that the tool says so and removes its
// temporary file, rather than being ended by SIGXFSZ.
void write_past_size_limit_fails();

}  // namespace host
