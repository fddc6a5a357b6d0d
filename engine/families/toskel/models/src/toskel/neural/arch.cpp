/*
 * Checks a network's sizes against the playable ranges and derives its receptive field and weight
 * count from them. The kind decides which fields matter: gru ignores kernel and dilations.
 */
#include "toskel/neural/arch.h"

namespace toskel::neural::net {

std::string_view kind_name(Kind kind) noexcept { return kind == Kind::gru ? "gru" : "tcn"; }

bool Arch::valid() const noexcept {
    if (width < 1 || width > 64 || inputs < 1 || inputs > 8) return false;
    if (kind == Kind::gru) return true;
    if (kernel < 1 || kernel > 8 || dilations.empty() || dilations.size() > 16) return false;
    for (std::uint64_t d : dilations) {
        if (d < 1 || d > 4096) return false;
    }
    return true;
}

std::optional<std::uint64_t> Arch::receptive() const noexcept {
    if (kind == Kind::gru) return std::nullopt;
    // Any record can be asked, valid or not: saturate rather than wrap.
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    std::uint64_t sum = 0;
    for (std::uint64_t d : dilations) sum = d > kMax - sum ? kMax : sum + d;
    const std::uint64_t taps = kernel > 0 ? kernel - 1 : 0;
    // Keeps taps * sum at or below kMax - 1, so the final + 1 cannot wrap.
    if (taps != 0 && sum > (kMax - 1) / taps) return kMax;
    return 1 + taps * sum;
}

std::uint64_t Arch::network_values() const noexcept {
    const std::uint64_t w = width;
    const std::uint64_t i = inputs;
    if (kind == Kind::gru) return w * (3 * i + 3 * w + 5) + 1;
    const std::uint64_t d = dilations.size();
    // Width 8, one input, kernel 3 and four dilations give 8 * (1 + 4 * 26 + 1) + 1 = 849. Within
    // the valid ranges nothing here can wrap.
    return w * (i + d * (w * kernel + 2) + 1) + 1;
}

}  // namespace toskel::neural::net
