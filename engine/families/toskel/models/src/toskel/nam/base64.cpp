/*
 * Fixes the core codec to its unpadded mode in both directions, so encoder and decoder agree on
 * one form.
 */
#include "toskel/nam/base64.h"

#include "core/base64.h"

namespace toskel::nam {

std::string base64_encode(const std::uint8_t* data, std::size_t n) {
    return core::base64::encode(data, n, core::base64::Padding::none);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return core::base64::decode(text, core::base64::Padding::none);
}

}  // namespace toskel::nam
