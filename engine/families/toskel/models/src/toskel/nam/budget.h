// Fixed budgets that every network must fit, whatever its file asks for: the sizes in a file are checked one
// by one against the format's limits, and these bound what they add up to. Depends on nothing.
#pragma once

#include <cstdint>
#include <limits>

namespace toskel::nam {

// Floats of running state (WaveNet rings) in one network: 32 MiB.
inline constexpr std::uint64_t kMaxStateFloats = std::uint64_t(1) << 23;

// Multiply-adds of one sample, counting a fixed overhead per layer: far beyond real time, but bounded.
inline constexpr std::uint64_t kMaxSampleWork = std::uint64_t(1) << 24;

// Multiply-adds of the whole warm-up (a fraction of a second on one core).
inline constexpr std::uint64_t kMaxWarmupWork = std::uint64_t(1) << 32;

// Overhead of one layer or cell in the work counts above.
inline constexpr std::uint64_t kLayerOverhead = 64;

// Saturating arithmetic for size sums and products read from files.
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace toskel::nam
