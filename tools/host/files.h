// Whole-file reads and writes for the command-line tools. Depends on the standard library only.
#pragma once

#include <string>

namespace host {

// False when the file cannot be read.
bool read_file(const std::string& path, std::string& out);
// Written under a temporary name beside the target and moved into place, so no reader sees half a file.
bool write_file(const std::string& path, const std::string& bytes);

}  // namespace host
