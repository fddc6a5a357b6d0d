/*
 * Turns base64 text into bytes by shifting six bits per character into an accumulator and emitting
 * a byte whenever eight are available. Trailing padding is optional and its count is not checked,
 * but whitespace or an inner '=' makes the whole text fail. Empty text gives an empty vector, not
 * a failure.
 */
#include "toskel/neural/base64.h"

#include <array>

namespace toskel::neural {
namespace {

constexpr std::uint8_t kBad = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kBad;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    const std::size_t tail = text.size() % 4;
    if (tail == 1) return std::nullopt;  // six bits cannot make a byte

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
        if (v == kBad) return std::nullopt;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
            // Keeps only the bits not yet emitted, which the final check relies on. "TQ" leaves
            // 1232: byte 77, remainder 0; "TR" leaves 1233: remainder 1, so it is refused.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // leftover bits of a partial group must be zero
    return out;
}

}  // namespace toskel::neural
