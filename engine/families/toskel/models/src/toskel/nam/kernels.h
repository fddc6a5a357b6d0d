// Matrix-vector products of the NAM networks off the WaveNet layer chain (rechannel, heads, LSTM gates).
// Matrices are stored column by column, so each product is a sum of scaled columns over contiguous memory; the
// common output sizes have unrolled versions that keep the whole output in registers while the columns stream
// past. Depends on the standard library only.
#pragma once

#include <cstddef>

namespace toskel::nam::kernels {

// out (n values) = bias + M v for an n-row matrix of `cols` columns; no bias when `bias` is null.
// [audio thread]
using MvFn = void (*)(float* out, const float* bias, const float* m, const float* v, std::size_t cols,
                      std::size_t n) noexcept;

// The product for n outputs: an unrolled one for the common sizes, the general loop otherwise.  [any thread]
MvFn pick_mv(std::size_t n) noexcept;

}  // namespace toskel::nam::kernels
