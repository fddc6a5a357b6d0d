// The unrolled array runs and the block run for any width (wavenet_array_unrolled.h), compiled in parts that
// build in parallel: plain and gated, each for the baseline instruction set and for AVX-512. Every part's file
// is an *_exact.cpp file.
// Depends on wavenet_array.h.
#pragma once

#include <cstddef>

#include "toskel/nam/wavenet_array.h"

namespace toskel::nam {

// The unrolled runs for a channel count that has them; for another, the block run for any width alone (its tick
// is the general one of wavenet_array_exact.cpp).  [any thread]
ArrayRuns unrolled_plain(std::size_t channels) noexcept;
ArrayRuns unrolled_gated(std::size_t channels) noexcept;

// The same built for AVX-512, for processors that have it when the baseline build does not assume it (nulls in
// a build that does). Call only on a processor with AVX-512 (F, VL, BW and DQ).  [any thread]
ArrayRuns unrolled_plain_avx512(std::size_t channels) noexcept;
ArrayRuns unrolled_gated_avx512(std::size_t channels) noexcept;

}  // namespace toskel::nam
