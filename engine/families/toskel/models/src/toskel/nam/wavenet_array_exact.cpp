// Built with -ffp-contract=off, for the activations' exact arithmetic: the array runs of the baseline
// instruction set, the general one for any channel count, and the choice between them and the AVX-512 runs.
#include <algorithm>
#include <atomic>

#include "toskel/nam/wavenet_array_unrolled.h"

namespace toskel::nam {
namespace {

// The same for any channel count, with plain loops.
template <bool Gated>
void run_array_any(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayStep& s) noexcept {
    const std::size_t C = arr.channels;
    const std::size_t G = arr.gate;
    const float* w = s.w;
    const std::uint64_t t = s.t;
    float* gate = s.scratch;
    float* part = s.scratch + G;
    auto slot = [&](const WaveNetLayer& L, std::uint64_t at) { return s.rings + L.ring + (at & L.mask) * C; };

    float* res = slot(layers[0], t);
    const float* R = w + arr.rechannel;
    std::fill_n(res, C, 0.0f);
    for (std::size_t j = 0; j < std::min(arr.input_size, s.n); ++j)
        for (std::size_t o = 0; o < C; ++o) res[o] += R[j * C + o] * s.in[j];

    for (std::size_t l = 0; l < arr.layer_count; ++l) {
        const WaveNetLayer& L = layers[l];
        const std::size_t K = L.kernel_size;
        const float* blk = w + L.conv;
        for (std::size_t o = 0; o < G; ++o) part[o] = blk[o] + blk[G + o] * s.x;
        const float* m = blk + 2 * G;
        for (std::size_t k = 0; k + 1 < K; ++k) {
            const float* v = slot(L, t - L.dilation * (K - 1 - k));
            for (std::size_t j = 0; j < C; ++j, m += G)
                for (std::size_t o = 0; o < G; ++o) part[o] += m[o] * v[j];
        }
        for (std::size_t o = 0; o < G; ++o) gate[o] = part[o];
        const float* T = w + L.newest;
        for (std::size_t j = 0; j < C; ++j, T += G)
            for (std::size_t o = 0; o < G; ++o) gate[o] += T[o] * res[j];

        if constexpr (Gated)
            gated_activation(arr.act, gate, C);
        else
            Act::apply(arr.act, gate, C);
        for (std::size_t o = 0; o < C; ++o) s.head_sum[o] += gate[o];

        const float* M = w + L.mix;
        float* out = l + 1 == arr.layer_count ? s.out : slot(layers[l + 1], t);
        for (std::size_t o = 0; o < C; ++o) out[o] = res[o] + M[o];
        for (std::size_t j = 0; j < C; ++j)
            for (std::size_t o = 0; o < C; ++o) out[o] += M[C + j * C + o] * gate[j];
        res = out;
    }
}

}  // namespace

namespace {
std::atomic<bool> g_avx512_allowed{true};
}

void allow_avx512(bool allowed) noexcept { g_avx512_allowed.store(allowed, std::memory_order_relaxed); }

ArrayFn pick_array(std::size_t channels, bool gated) noexcept {
#if !defined(__AVX512F__)
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    if (avx512 && g_avx512_allowed.load(std::memory_order_relaxed))
        if (ArrayFn fn = pick_array_avx512(channels, gated)) return fn;
#endif
    if (ArrayFn fn = gated ? pick_unrolled<true>(channels) : pick_unrolled<false>(channels)) return fn;
    return gated ? &run_array_any<true> : &run_array_any<false>;
}

}  // namespace toskel::nam
