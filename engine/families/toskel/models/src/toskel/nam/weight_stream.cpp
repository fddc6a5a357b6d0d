/*
 * Copies weights out of a flat list and moves the position past them, so the order of calls
 * decides which weights land where.
 */
#include "toskel/nam/weight_stream.h"

#include <algorithm>

namespace toskel::nam {

bool WeightStream::has(std::size_t rows, std::size_t cols) const noexcept {
    std::size_t n = 0;
    if (__builtin_mul_overflow(rows, cols, &n)) return false;
    return n <= remaining();
}

void WeightStream::take(std::size_t n, float* out) noexcept {
    std::copy_n(w_.data() + pos_, n, out);
    pos_ += n;
}

void WeightStream::mat(std::size_t rows, std::size_t cols, float* out) noexcept {
    const float* in = w_.data() + pos_;
    // For 2 x 3, the listed a b c d e f is written as a d b e c f.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) out[c * rows + r] = in[r * cols + c];
    pos_ += rows * cols;
}

}  // namespace toskel::nam
