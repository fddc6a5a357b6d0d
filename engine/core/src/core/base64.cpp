/*
 * Converts bytes to base64 text and back, refusing text that the encoder could not have produced
 * under the same padding rule. Encoding takes three bytes at a time, then a tail of one or two.
 * Decoding first checks and strips any required padding, then runs one shared bit-accumulating
 * loop over a reverse table computed at compile time.
 */
#include "core/base64.h"

#include <array>

namespace core::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks characters outside the alphabet with -1, since 0 is a real value (that of "A").
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = make_values();

// The unpadded decoding that both rules end in.
std::optional<std::vector<std::uint8_t>> decode_bare(std::string_view text) {
    // One leftover character carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : text) {
        const int v = kValues[static_cast<unsigned char>(ch)];
        if (v < 0) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps only the bits not yet written out: "TQ" gives 19 << 6 | 16 = 1232, writes 1232
            // >> 4 = 77 and leaves 0.
            acc &= (1u << bits) - 1;
        }
    }
    // "TR" would also give 77 but leaves 1 here, so each byte sequence has a single accepted
    // spelling.
    if (acc != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t n, Padding padding) {
    std::string out;
    out.reserve(n / 3 * 4 + 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const bool pad = padding == Padding::required;
    if (n - i == 1) {
        // The missing low bytes count as zero, which keeps the unused bits zero as decode_bare
        // demands.
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (pad) out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Padding padding) {
    if (padding == Padding::required) {
        // Empty text passes and decodes to an empty vector, not to nullopt.
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two "=", only at the very end; the bare decoding refuses any other "=".
        if (text.ends_with("==")) {
            text.remove_suffix(2);
        } else if (text.ends_with('=')) {
            text.remove_suffix(1);
        }
    }
    return decode_bare(text);
}

}  // namespace core::base64
