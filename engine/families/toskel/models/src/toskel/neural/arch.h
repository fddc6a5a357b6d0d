// The architecture of a learned amp network: its kind and sizes, the playable ranges and the counts that
// follow from them. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace toskel::neural::net {

// tcn: dilated causal convolutions with residual connections; gru: one gated recurrent layer.
enum class Kind : std::uint8_t { tcn = 0, gru = 1 };

// "tcn" or "gru".
std::string_view kind_name(Kind kind) noexcept;

struct Arch {
    Kind kind = Kind::tcn;
    std::uint64_t inputs = 0;                // input features per sample (I)
    std::uint64_t width = 0;                 // channels (tcn) or hidden units (gru) (W)
    std::uint64_t kernel = 0;                // taps per convolution (K); tcn only
    std::vector<std::uint64_t> dilations;   // one per convolution layer (D entries); tcn only

    // [any thread] The playable ranges: width 1..64, inputs 1..8 and, for tcn, kernel 1..8 and 1 to 16
    // dilations of 1..4096 each.
    bool valid() const noexcept;

    // [any thread] Samples one output depends on: none for gru; for tcn 1 + (K - 1) x (sum of dilations),
    // 1 with no dilations (and with a kernel of 0, which valid() refuses).
    std::optional<std::uint64_t> receptive() const noexcept;

    // [any thread] P, the number of network values in the packed blob. Only meaningful when valid().
    std::uint64_t network_values() const noexcept;

    friend bool operator==(const Arch&, const Arch&) = default;
};

}  // namespace toskel::neural::net
