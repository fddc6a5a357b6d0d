/*
 * Resamples by convolving a power-of-two ring of past input with a kernel interpolated between two
 * stored phases. The caller pushes input until ready holds for next_position, then reads there;
 * read itself changes no counter.
 */
#include "toskel/neural/infer/stage.h"

#include <algorithm>
#include <bit>

namespace toskel::neural::infer {

Stage::Stage(double from, double to, double start_offset)
    : kernel(from / to), step(from / to), offset(start_offset) {
    const std::size_t length = std::bit_ceil(4 * kernel.half + 8);
    ring.assign(length, 0.0f);
    mask = length - 1;
}

float Stage::read(double position) const noexcept {
    const double base = std::floor(position);
    const std::int64_t i = std::int64_t(base);
    const double phi = position - base;
    const double scaled = double(Kernel::kPhases) * phi;
    // Rounding can make phi exactly 1, as for a position of -1e-20; the cap then gives p = 255 and
    // mu = 1, so row p + 1 stays inside the table.
    const std::size_t p = std::min<std::size_t>(std::size_t(scaled), Kernel::kPhases - 1);
    const float mu = float(scaled - double(p));
    const std::size_t width = 2 * kernel.half;
    const float* a = kernel.taps.data() + p * width;
    const float* b = a + width;
    // Tap F - 1 falls on sample i, leaving F samples after it, which is what ready waits for.
    const std::int64_t first = i - std::int64_t(kernel.half) + 1;
    // Terms before the first input are skipped, so the output never reads what a cleared ring held.
    const std::size_t start = first < 0 ? std::size_t(std::min<std::int64_t>(-first, std::int64_t(width))) : 0;
    float acc = 0.0f;
    for (std::size_t n = start; n < width; ++n) {
        const float tap = a[n] + mu * (b[n] - a[n]);
        acc += ring[std::uint64_t(first + std::int64_t(n)) & mask] * tap;
    }
    return acc;
}

void Stage::clear() noexcept {
    std::fill(ring.begin(), ring.end(), 0.0f);
    written = 0;
    produced = 0;
}

}  // namespace toskel::neural::infer
