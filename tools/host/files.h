// Whole-file reads for the command-line tools (they write with core::write_file). Depends on the standard
// library only.
#pragma once

#include <string>

namespace host {

// False when the file cannot be read.
bool read_file(const std::string& path, std::string& out);

}  // namespace host
