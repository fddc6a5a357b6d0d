// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and no "=" padding, as capture weights are
// stored. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toskel::nam {

// Encodes n bytes without padding.  [any thread]
std::string base64_encode(const std::uint8_t* data, std::size_t n);

// Decodes unpadded text: none for a character outside the alphabet (padding included), a length that leaves
// one character over, or leftover bits that are not zero.  [any thread]
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace toskel::nam
