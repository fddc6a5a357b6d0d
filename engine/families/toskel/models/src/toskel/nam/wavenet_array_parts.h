// The unrolled array runs (wavenet_array_unrolled.h), compiled in parts that build in parallel: plain or gated,
// narrow (1 to 8 channels) or wide (12 to 32), each for the baseline instruction set and for AVX-512. Every
// part's file is an *_exact.cpp file. Depends on wavenet_array.h.
#pragma once

#include <cstddef>

#include "toskel/nam/wavenet_array.h"

namespace toskel::nam {

// The runs for one of the part's channel counts, or nulls for any other.  [any thread]
ArrayRuns unrolled_plain_narrow(std::size_t channels) noexcept;
ArrayRuns unrolled_plain_wide(std::size_t channels) noexcept;
ArrayRuns unrolled_gated_narrow(std::size_t channels) noexcept;
ArrayRuns unrolled_gated_wide(std::size_t channels) noexcept;

// The same built for AVX-512, for processors that have it when the baseline build does not assume it (nulls in
// a build that does). Call only on a processor with AVX-512 (F, VL, BW and DQ).  [any thread]
ArrayRuns unrolled_plain_narrow_avx512(std::size_t channels) noexcept;
ArrayRuns unrolled_plain_wide_avx512(std::size_t channels) noexcept;
ArrayRuns unrolled_gated_narrow_avx512(std::size_t channels) noexcept;
ArrayRuns unrolled_gated_wide_avx512(std::size_t channels) noexcept;

}  // namespace toskel::nam
