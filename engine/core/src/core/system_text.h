// The system's reason for a failed call, in its own words, for the messages that name a file it could not read,
// open or write. Depends on nothing.
#pragma once

#include <string>
#include <string_view>

namespace core {

// [any thread] The system's text for an errno value: "No such file or directory", "Permission denied".
std::string system_text(int err);

// [any thread] "cannot {what} {path}: {system_text(err)}", e.g. "cannot read missing.json: No such file or
// directory".
std::string cannot(std::string_view what, std::string_view path, int err);

}  // namespace core
