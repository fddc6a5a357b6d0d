#include "toskel/neural/base64.h"

#include "toskel/nam/base64.h"

namespace toskel::neural {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    // Learned records may carry padding; the decoding itself is the capture weights' strict one.
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return nam::base64_decode(text);
}

}  // namespace toskel::neural
