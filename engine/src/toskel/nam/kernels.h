// Matrix-vector products of the NAM networks. Matrices are stored column by column, so each product is a sum
// of scaled columns over contiguous memory; the common output sizes have unrolled versions that keep the
// whole output in registers while the columns stream past. Depends on the standard library only.
#pragma once

#include <cstddef>

namespace toskel::nam::kernels {

// The part of a WaveNet layer's dilated convolution that does not depend on the layer's newest input:
// out (n values) = bias + mixer x + the first `taps` tap matrices times their ring slots. `w` holds the bias
// (n), the input-mixer column (n) and then the taps' columns, tap by tap (`cols` columns of n each).
// [audio thread]
using PartialFn = void (*)(float* out, const float* w, const float* const* slots, std::size_t taps,
                           std::size_t cols, float x, std::size_t n) noexcept;

// out (n values) = bias + M v for an n-row matrix of `cols` columns; no bias when `bias` is null.
// [audio thread]
using MvFn = void (*)(float* out, const float* bias, const float* m, const float* v, std::size_t cols,
                      std::size_t n) noexcept;

// The 1x1 mix of a WaveNet layer, n x n, with the head sum: `w` holds the bias (n) then n columns of n;
// out = residual + bias + W gate, and head_sum += gate.  [audio thread]
using MixFn = void (*)(float* out, const float* w, const float* residual, const float* gate, float* head_sum,
                       std::size_t n) noexcept;

// The product for n outputs: an unrolled one for the common sizes, the general loop otherwise.  [any thread]
PartialFn pick_partial(std::size_t n) noexcept;
MvFn pick_mv(std::size_t n) noexcept;
MixFn pick_mix(std::size_t n) noexcept;

}  // namespace toskel::nam::kernels
