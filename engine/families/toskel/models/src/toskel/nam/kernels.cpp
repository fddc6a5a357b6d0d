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

// Outputs o.. (as many as a T holds) of the general product: each output's sum takes the columns in order, one
// fused multiply-add each where the target has them, held in a register while the columns stream past.
template <class T>
[[gnu::always_inline]] inline void mv_outputs(float* out, const float* bias, const float* m, const float* v,
                                              std::size_t cols, std::size_t n, std::size_t o) {
    T acc = bias ? simd::load<T>(bias + o) : T{};
    for (std::size_t i = 0; i < cols; ++i) acc = simd::fused(acc, simd::load<T>(m + i * n + o), v[i]);
    simd::store(out + o, acc);
}

// Any n: out = bias, then out += column i x v[i] for each column in turn (as a loop over the columns with the
// multiply-adds fused gives it), a few outputs at a time.
void mv_any(float* out, const float* bias, const float* m, const float* v, std::size_t cols,
            std::size_t n) noexcept {
    using simd::Native;
    constexpr std::size_t W = simd::kNativeFloats;
    std::size_t o = 0;
    for (; o + W <= n; o += W) mv_outputs<Native>(out, bias, m, v, cols, n, o);
    if constexpr (W > 4)
        for (; o + 4 <= n; o += 4) mv_outputs<simd::V4>(out, bias, m, v, cols, n, o);
    for (; o < n; ++o) {
        float acc = bias ? bias[o] : 0.0f;
        for (std::size_t i = 0; i < cols; ++i) acc = simd::fused(acc, m[i * n + o], v[i]);
        out[o] = acc;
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
