// Strict UTF-8 validation of texts that arrive from a host.
#pragma once

#include <string_view>

namespace korvane {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) noexcept;

}  // namespace korvane
