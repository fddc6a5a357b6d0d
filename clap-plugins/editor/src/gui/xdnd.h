// Reading what a drag offers: a text/uri-list turned into local file paths. Depends on nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gui {

// [any thread] The local paths of a text/uri-list: one URI a line (CR LF or LF), "#" lines skipped, only
// file: URIs on this machine (no host, or "localhost"), percent-decoded; anything else is left out.
std::vector<std::string> local_paths(std::string_view uri_list);

}  // namespace gui
