// The unrolled array runs for the common channel counts, kept in one place for the two builds that use them:
// the baseline one and the AVX-512 one chosen at run time on processors that have it. Include only from
// *_exact.cpp files. Everything sits in an unnamed namespace, so each includer compiles its own copy under its
// own instruction set. Depends on the standard library and the compiler's vector extensions.
//
// A layer waits on the one before only through its newest tap, its activation and its 1x1 mix: there a
// separate multiply (off the chain) and add (on it) wait less than a fused multiply-add, and the sums are
// balanced trees. The rest of a layer (bias, input mixer, older taps) is computed while the previous layer's
// chain waits on its activation, with fused multiply-adds asked for explicitly. The residual stays in
// registers from layer to layer; each layer's input is also stored into its ring slot for later samples.
#pragma once

#include "toskel/nam/lanes.h"
#include "toskel/nam/simd.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {
namespace {

using simd::Acc;

template <int C, bool Gated>
void run_array_n(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayStep& s) noexcept {
    constexpr int G = Gated ? 2 * C : C;
    constexpr int A = simd::accumulators(C, Gated ? 2 : 1);
    const float* w = s.w;
    const std::uint64_t t = s.t;
    auto slot = [&](const WaveNetLayer& L, std::uint64_t at) { return s.rings + L.ring + (at & L.mask) * C; };

    // Bias, input mixer and every tap but the newest, for the gate's two halves when gated.
    auto partial = [&](const WaveNetLayer& L, Acc<C>& lo, Acc<C>& hi) {
        const float* blk = w + L.conv;
        Acc<C> pl[A];
        Acc<C> ph[A];
        pl[0].load_from(blk);
        pl[0].fmadd(blk + G, s.x);
        for (int a = 1; a < A; ++a) pl[a].zero();
        if constexpr (Gated) {
            ph[0].load_from(blk + C);
            ph[0].fmadd(blk + G + C, s.x);
            for (int a = 1; a < A; ++a) ph[a].zero();
        }
        const std::size_t K = L.kernel_size;
        const float* m = blk + 2 * G;
        for (std::size_t k = 0; k + 1 < K; ++k, m += C * G) {
            const float* v = slot(L, t - L.dilation * (K - 1 - k));
            int j = 0;
            for (; j + A <= C; j += A)
                for (int a = 0; a < A; ++a) {
                    pl[a].fmadd(m + (j + a) * G, v[j + a]);
                    if constexpr (Gated) ph[a].fmadd(m + (j + a) * G + C, v[j + a]);
                }
            if constexpr (C % A != 0)
                for (; j < C; ++j) {
                    pl[0].fmadd(m + j * G, v[j]);
                    if constexpr (Gated) ph[0].fmadd(m + j * G + C, v[j]);
                }
        }
        lo = simd::reduce(pl);
        if constexpr (Gated) hi = simd::reduce(ph);
    };

    Acc<C> r;
    {
        Acc<C> ra[A];
        for (auto& a : ra) a.zero();
        simd::stream_fused(ra, w + arr.rechannel, C, s.in, arr.input_size < s.n ? arr.input_size : s.n);
        r = simd::reduce(ra);
    }
    float* res = slot(layers[0], t);
    r.store_to(res);

    Acc<C> plo;
    Acc<C> phi;
    partial(layers[0], plo, phi);
    Acc<C> head;
    head.load_from(s.head_sum);

    for (std::size_t l = 0; l < arr.layer_count; ++l) {
        const WaveNetLayer& L = layers[l];
        const bool last = l + 1 == arr.layer_count;
        Acc<C> next_lo;
        Acc<C> next_hi;

        // The newest tap meets the residual just written.
        const float* T = w + L.newest;
        Acc<C> g = simd::tree<C, 0, C>(T, G, r);
        g.add(plo);
        Acc<C> gh;
        if constexpr (Gated) {
            gh = simd::tree<C, 0, C>(T + C, G, r);
            gh.add(phi);
        }
        lanes::with_activation(arr.act, [&](auto f) { g.map(f); });
        if constexpr (Gated) {
            gh.map([](auto v) { return lanes::sigmoid_r(v); });
            g.mul(gh);
        }
        // The next layer's partial sum fills the time this layer's chain waits on its activation (and the
        // weights are laid out in this order).
        if (!last) partial(layers[l + 1], next_lo, next_hi);
        head.add(g);

        // The 1x1 mix: residual + bias + W gate.
        alignas(64) float gv[C];
        g.store_to(gv);
        const float* M = w + L.mix;
        Acc<C> rb = r;
        rb.add_from(M);
        r = simd::tree<C, 0, C>(M + C, C, g);
        r.add(rb);
        res = last ? s.out : slot(layers[l + 1], t);
        r.store_to(res);
        plo = next_lo;
        if constexpr (Gated) phi = next_hi;
    }
    head.store_to(s.head_sum);
}

// The unrolled run for a channel count, or null.
template <bool Gated>
ArrayFn pick_unrolled(std::size_t channels) {
    switch (channels) {
    case 1: return &run_array_n<1, Gated>;
    case 2: return &run_array_n<2, Gated>;
    case 3: return &run_array_n<3, Gated>;
    case 4: return &run_array_n<4, Gated>;
    case 6: return &run_array_n<6, Gated>;
    case 8: return &run_array_n<8, Gated>;
    case 12: return &run_array_n<12, Gated>;
    case 16: return &run_array_n<16, Gated>;
    case 20: return &run_array_n<20, Gated>;
    case 24: return &run_array_n<24, Gated>;
    case 32: return &run_array_n<32, Gated>;
    default: return nullptr;
    }
}

}  // namespace
}  // namespace toskel::nam
