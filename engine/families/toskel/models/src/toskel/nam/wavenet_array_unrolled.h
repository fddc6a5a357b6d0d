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
//
// The block runs take a layer over many samples at once: the samples' chains no longer wait on each other, a
// weight column loaded once serves a tile of samples, and the outputs go through in groups of one native
// vector so each tile's partial sums fit in registers. Every output value is still computed with the per-sample
// run's operations in its order: the same partial sums fed with the same columns, the same trees.
#pragma once

#include <type_traits>

#include "toskel/nam/lanes.h"
#include "toskel/nam/simd.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {
namespace {

using simd::Acc;
using simd::kNativeFloats;
using simd::kRegisters;

// Partial sums per output of the bias, input mixer and older taps (and of the rechannel): they fix the order
// of the adds, so the count depends on the channel count and gating alone, never on the instruction set. It is
// what suits AVX2's 8-float vectors: as many as fit in half of 16 registers, at most four.
constexpr int array_sums(int channels, bool gated) {
    const int regs = (gated ? 2 : 1) * ((channels + 7) / 8);
    const int a = 8 / regs;
    return a < 1 ? 1 : (a > 4 ? 4 : a);
}

template <int C, bool Gated>
void run_array_n(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayStep& s) noexcept {
    constexpr int G = Gated ? 2 * C : C;
    constexpr int A = array_sums(C, Gated);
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

// f(R0, RW) for the groups of rows 0..Total-1, one native vector each (the last may be shorter), as
// integral constants.
template <int Total, int R0 = 0, class F>
[[gnu::always_inline]] inline void each_group(F&& f) {
    if constexpr (R0 < Total) {
        constexpr int RW = Total - R0 < kNativeFloats ? Total - R0 : kNativeFloats;
        f(std::integral_constant<int, R0>{}, std::integral_constant<int, RW>{});
        each_group<Total, R0 + RW>(f);
    }
}

// simd::tree for S samples at once, sample s scaling the columns by v[s][Lo..Hi).
template <int N, int Lo, int Hi, int S>
[[gnu::always_inline]] inline void tree_tile(Acc<N> (&r)[S], const float* m, std::size_t stride,
                                             const float* const (&v)[S]) {
    if constexpr (Hi - Lo == 1) {
        for (int s = 0; s < S; ++s) r[s].scaled(m + Lo * stride, v[s][Lo]);
    } else {
        constexpr int Mid = Lo + (Hi - Lo) / 2;
        tree_tile<N, Lo, Mid, S>(r, m, stride, v);
        Acc<N> q[S];
        tree_tile<N, Mid, Hi, S>(q, m, stride, v);
        for (int s = 0; s < S; ++s) r[s].add(q[s]);
    }
}

constexpr int tree_depth(int n) { return n <= 1 ? 1 : 1 + tree_depth((n + 1) / 2); }

constexpr int tile_of(int live_per_sample, int most) {
    const int s = (kRegisters - 4) / live_per_sample;
    return s < 1 ? 1 : (s > most ? most : s);
}

template <int C, bool Gated>
struct BlockRun {
    static constexpr int G = Gated ? 2 * C : C;
    static constexpr int A = array_sums(C, Gated);
    static constexpr int kPartialTile = tile_of(A, 6);
    static constexpr int kTreeTile = tile_of(tree_depth(C) + 1, 4);

    const WaveNetArray& arr;
    const ArrayBlock& b;

    float* slot(const WaveNetLayer& L, std::uint64_t at) const { return b.rings + L.ring + (at & L.mask) * C; }
    float* part(std::size_t i) const { return b.scratch + 2 * i * b.stride; }  // G values
    float* gate(std::size_t i) const { return b.scratch + (2 * i + 1) * b.stride; }  // C values

    // Bias, input mixer and every tap but the newest of samples i0..i0+S-1, into their part vectors: the
    // per-sample run's partial sums, column for column.
    template <int S>
    [[gnu::always_inline]] void partial(const WaveNetLayer& L, std::size_t i0) const {
        const float* blk = b.w + L.conv;
        const std::size_t K = L.kernel_size;
        each_group<G>([&](auto r0, auto rw) __attribute__((always_inline)) {
            constexpr int R0 = decltype(r0)::value;
            constexpr int RW = decltype(rw)::value;
            Acc<RW> p[A][S];
            for (int s = 0; s < S; ++s) {
                p[0][s].load_from(blk + R0);
                p[0][s].fmadd(blk + G + R0, b.x[i0 + s]);
                for (int a = 1; a < A; ++a) p[a][s].zero();
            }
            const float* m = blk + 2 * G + R0;
            for (std::size_t k = 0; k + 1 < K; ++k, m += C * G) {
                const std::uint64_t back = L.dilation * (K - 1 - k);
                const float* v[S];
                for (int s = 0; s < S; ++s) v[s] = slot(L, b.t + i0 + s - back);
                int j = 0;
                for (; j + A <= C; j += A)
                    for (int a = 0; a < A; ++a)
                        for (int s = 0; s < S; ++s) p[a][s].fmadd(m + (j + a) * G, v[s][j + a]);
                if constexpr (C % A != 0)
                    for (; j < C; ++j)
                        for (int s = 0; s < S; ++s) p[0][s].fmadd(m + j * G, v[s][j]);
            }
            for (int s = 0; s < S; ++s) {
                Acc<RW> q[A];
                for (int a = 0; a < A; ++a) q[a] = p[a][s];
                simd::reduce(q).store_to(part(i0 + s) + R0);
            }
        });
    }

    // The newest tap of samples i0..i0+S-1 added to their partial sums: the activation's input, into the
    // gate vector (the gate's second half, when gated, back into the part vector).
    template <int S>
    [[gnu::always_inline]] void newest(const WaveNetLayer& L, std::size_t i0) const {
        const float* res[S];
        for (int s = 0; s < S; ++s) res[s] = slot(L, b.t + i0 + s);
        const float* T = b.w + L.newest;
        each_group<C>([&](auto r0, auto rw) __attribute__((always_inline)) {
            constexpr int R0 = decltype(r0)::value;
            constexpr int RW = decltype(rw)::value;
            Acc<RW> g[S];
            tree_tile<RW, 0, C, S>(g, T + R0, G, res);
            for (int s = 0; s < S; ++s) {
                g[s].add_from(part(i0 + s) + R0);
                g[s].store_to(gate(i0 + s) + R0);
            }
            if constexpr (Gated) {
                tree_tile<RW, 0, C, S>(g, T + C + R0, G, res);
                for (int s = 0; s < S; ++s) {
                    g[s].add_from(part(i0 + s) + C + R0);
                    g[s].store_to(part(i0 + s) + C + R0);
                }
            }
        });
    }

    // The activation (and gating) of every sample's gate vector, and the head sums.
    void activate() const {
        lanes::with_activation(arr.act, [&](auto f) __attribute__((always_inline)) {
            for (std::size_t i = 0; i < b.frames; ++i) {
                Acc<C> g;
                g.load_from(gate(i));
                g.map(f);
                if constexpr (Gated) {
                    Acc<C> gh;
                    gh.load_from(part(i) + C);
                    gh.map([](auto v) { return lanes::sigmoid_r(v); });
                    g.mul(gh);
                }
                g.store_to(gate(i));
                float* head = b.head_sum + i * b.stride;
                Acc<C> h;
                h.load_from(head);
                h.add(g);
                h.store_to(head);
            }
        });
    }

    // The 1x1 mix of samples i0..i0+S-1, residual + bias + W gate, into the next layer's ring slots (or the
    // array's outputs).
    template <int S>
    [[gnu::always_inline]] void mix(const WaveNetLayer& L, const WaveNetLayer* next, std::size_t i0) const {
        const float* res[S];
        const float* gv[S];
        for (int s = 0; s < S; ++s) {
            res[s] = slot(L, b.t + i0 + s);
            gv[s] = gate(i0 + s);
        }
        const float* M = b.w + L.mix;
        each_group<C>([&](auto r0, auto rw) __attribute__((always_inline)) {
            constexpr int R0 = decltype(r0)::value;
            constexpr int RW = decltype(rw)::value;
            Acc<RW> r[S];
            tree_tile<RW, 0, C, S>(r, M + C + R0, C, gv);
            for (int s = 0; s < S; ++s) {
                Acc<RW> rb;
                rb.load_from(res[s] + R0);
                rb.add_from(M + R0);
                r[s].add(rb);
                const std::size_t i = i0 + s;
                r[s].store_to((next ? slot(*next, b.t + i) : b.out + i * b.stride) + R0);
            }
        });
    }

    // f<S>(i0) over tiles of S samples, the rest one by one.
    template <int S, class F>
    [[gnu::always_inline]] void tiles(F f) const {
        std::size_t i = 0;
        for (; i + S <= b.frames; i += S) f(std::integral_constant<int, S>{}, i);
        for (; i < b.frames; ++i) f(std::integral_constant<int, 1>{}, i);
    }

    void run(const WaveNetLayer* layers) const {
        // Rechannel, sample by sample as the per-sample run does it.
        const std::size_t cols = arr.input_size < b.n ? arr.input_size : b.n;
        for (std::size_t i = 0; i < b.frames; ++i) {
            Acc<C> ra[A];
            for (auto& a : ra) a.zero();
            simd::stream_fused(ra, b.w + arr.rechannel, C, b.in + i * b.stride, cols);
            simd::reduce(ra).store_to(slot(layers[0], b.t + i));
        }
        for (std::size_t l = 0; l < arr.layer_count; ++l) {
            const WaveNetLayer& L = layers[l];
            const WaveNetLayer* next = l + 1 < arr.layer_count ? &layers[l + 1] : nullptr;
            tiles<kPartialTile>([&](auto s, std::size_t i0) { partial<decltype(s)::value>(L, i0); });
            tiles<kTreeTile>([&](auto s, std::size_t i0) { newest<decltype(s)::value>(L, i0); });
            activate();
            tiles<kTreeTile>([&](auto s, std::size_t i0) { mix<decltype(s)::value>(L, next, i0); });
        }
    }
};

template <int C, bool Gated>
void run_block_n(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayBlock& b) noexcept {
    BlockRun<C, Gated>{arr, b}.run(layers);
}

// The unrolled runs for a channel count, or nulls.
template <bool Gated>
ArrayRuns pick_unrolled(std::size_t channels) {
    switch (channels) {
    case 1: return {&run_array_n<1, Gated>, &run_block_n<1, Gated>};
    case 2: return {&run_array_n<2, Gated>, &run_block_n<2, Gated>};
    case 3: return {&run_array_n<3, Gated>, &run_block_n<3, Gated>};
    case 4: return {&run_array_n<4, Gated>, &run_block_n<4, Gated>};
    case 6: return {&run_array_n<6, Gated>, &run_block_n<6, Gated>};
    case 8: return {&run_array_n<8, Gated>, &run_block_n<8, Gated>};
    case 12: return {&run_array_n<12, Gated>, &run_block_n<12, Gated>};
    case 16: return {&run_array_n<16, Gated>, &run_block_n<16, Gated>};
    case 20: return {&run_array_n<20, Gated>, &run_block_n<20, Gated>};
    case 24: return {&run_array_n<24, Gated>, &run_block_n<24, Gated>};
    case 32: return {&run_array_n<32, Gated>, &run_block_n<32, Gated>};
    default: return {};
    }
}

}  // namespace
}  // namespace toskel::nam
