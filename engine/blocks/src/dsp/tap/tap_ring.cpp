#include "dsp/tap/tap_ring.h"

#include <algorithm>

namespace dsp::tap {

TapRing::TapRing(std::size_t len)
    : buf_(std::make_unique<std::atomic<std::uint32_t>[]>(std::bit_ceil(std::max<std::size_t>(len, 2)))),
      len_(std::bit_ceil(std::max<std::size_t>(len, 2))) {
    // make_unique value-initialises the atomics, but say it: 0 is the bit pattern of 0.0f.
    for (std::size_t i = 0; i < len_; ++i) buf_[i].store(0, std::memory_order_relaxed);
}

TapRing::TapRing(TapRing&& other) noexcept
    : buf_(std::move(other.buf_)), len_(other.len_), written_(other.written_.load(std::memory_order_relaxed)) {}

void TapRing::latest(std::span<float> out) const noexcept {
    const std::size_t n = out.size();
    const std::size_t k = std::min(n, len_);
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(n - k), 0.0f);
    // Wrapping arithmetic is fine: len divides 2^64, so the masked index stays right below written = 0.
    const std::uint64_t first = written() - k;
    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t bits = buf_[(first + i) & (len_ - 1)].load(std::memory_order_relaxed);
        out[n - k + i] = std::bit_cast<float>(bits);
    }
}

}  // namespace dsp::tap