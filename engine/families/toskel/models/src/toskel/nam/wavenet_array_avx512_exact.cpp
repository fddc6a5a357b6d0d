// The unrolled array runs built for AVX-512, for processors that have it when the baseline build does not
// assume it; pick_array chooses them at run time. Built with -ffp-contract=off like every *_exact.cpp file, and
// fusing multiply-adds only where the baseline build does, so both variants give the same bits.
// Every standard and project header with code of its own comes before the target switch, so nothing that
// other files share (inline or template bodies) is compiled for AVX-512 here: only this file's own unnamed-
// namespace code is.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "toskel/nam/activation.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet_model.h"

#if !defined(__AVX512F__)
#if defined(__FMA__)
#define TOSKEL_NAM_BASELINE_FMA 1
#endif
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c,bmi,bmi2,lzcnt,popcnt,movbe")
#define TOSKEL_NAM_AVX512 1
#include "toskel/nam/wavenet_array_unrolled.h"
#endif

namespace toskel::nam {

ArrayRuns pick_array_avx512(std::size_t channels, bool gated) noexcept {
#if defined(TOSKEL_NAM_AVX512)
    return gated ? pick_unrolled<true>(channels) : pick_unrolled<false>(channels);
#else
    (void)channels;
    (void)gated;
    return {};
#endif
}

}  // namespace toskel::nam
