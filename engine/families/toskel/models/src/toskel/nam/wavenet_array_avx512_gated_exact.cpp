// The unrolled gated array runs built for AVX-512: one of the parts of wavenet_array_parts.h.
#include "toskel/nam/wavenet_array_avx512.h"

namespace toskel::nam {

ArrayRuns unrolled_gated_avx512(std::size_t channels) noexcept {
#if defined(TOSKEL_NAM_AVX512)
    return pick_unrolled<true>(channels);
#else
    (void)channels;
    return {};
#endif
}

}  // namespace toskel::nam
