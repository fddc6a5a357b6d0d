// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/"), decoded strictly. Depends on the standard
// library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::base64 {

enum class Padding {
    none,      // no "=" at all; the last group may be two or three characters
    required,  // every group four characters, the last one ending in "=" or "==" where the length needs it
};

// [any thread] Encodes n bytes, padded or not.
std::string encode(const std::uint8_t* data, std::size_t n, Padding padding);

// [any thread] Decodes text with the given padding rule. None for a character outside the alphabet (spaces and
// line breaks included), "=" anywhere but where the rule puts it, a final group of one character, and a final
// partial group whose unused low bits are not zero.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Padding padding);

}  // namespace core::base64
