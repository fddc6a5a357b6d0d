// Strict base64 decoding of packed network weights. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace toskel::neural {

// [any thread] Strips every trailing "=" (any number), then decodes the rest with the standard alphabet
// (A-Z, a-z, 0-9, "+", "/") and no padding. None for any other character (including "=" inside the text and
// the URL-safe "-" and "_"), for a final group of a single character, and for a final partial group whose
// unused low bits are not zero.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace toskel::neural
