// Products off the WaveNet layer chain: the compiler may fuse their multiplies and adds.
#include "toskel/nam/kernels.h"

#include "toskel/nam/simd.h"

namespace toskel::nam::kernels {
namespace {

using simd::Acc;
using simd::accumulators;

template <int N>
void mv_n(float* out, const float* bias, const float* m, const float* v, std::size_t cols, std::size_t) noexcept {
    constexpr int A = accumulators(N);
    Acc<N> acc[A];
    if (bias)
        acc[0].load_from(bias);
    else
        acc[0].zero();
    for (int a = 1; a < A; ++a) acc[a].zero();
    simd::stream(acc, m, N, v, cols);
    simd::reduce(acc).store_to(out);
}

void mv_any(float* out, const float* bias, const float* m, const float* v, std::size_t cols,
            std::size_t n) noexcept {
    for (std::size_t o = 0; o < n; ++o) out[o] = bias ? bias[o] : 0.0f;
    for (std::size_t i = 0; i < cols; ++i, m += n) {
        const float s = v[i];
        for (std::size_t o = 0; o < n; ++o) out[o] += m[o] * s;
    }
}

template <class Fn, template <int> class Pick>
Fn pick(std::size_t n, Fn fallback) {
    switch (n) {
    case 1: return Pick<1>::fn;
    case 4: return Pick<4>::fn;
    case 6: return Pick<6>::fn;
    case 8: return Pick<8>::fn;
    case 12: return Pick<12>::fn;
    case 16: return Pick<16>::fn;
    case 20: return Pick<20>::fn;
    case 24: return Pick<24>::fn;
    case 32: return Pick<32>::fn;
    case 40: return Pick<40>::fn;
    case 48: return Pick<48>::fn;
    case 64: return Pick<64>::fn;
    default: return fallback;
    }
}

template <int N>
struct MvOf {
    static constexpr MvFn fn = &mv_n<N>;
};

}  // namespace

MvFn pick_mv(std::size_t n) noexcept { return pick<MvFn, MvOf>(n, &mv_any); }

}  // namespace toskel::nam::kernels
