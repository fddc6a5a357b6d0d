// The unrolled array runs for the common channel counts, kept in one place for the two builds that use them:
// the baseline one and the AVX-512 one chosen at run time on processors that have it. Include only from
// *_exact.cpp files. Everything sits in an unnamed namespace, so each includer compiles its own copy under its
// own instruction set. Depends on the standard library and the compiler's vector extensions.
//
// A layer waits on the one before only through its newest tap, its activation and its 1x1 mix: there a
// separate multiply (off the chain) and add (on it) wait less than a fused multiply-add, and the sums are
// balanced trees. The rest of a layer (bias, input mixer, older taps) is computed while the previous layer's
// chain waits on its activation, with fused multiply-adds asked for explicitly. The residual stays in
// registers from layer to layer; each layer's input is also stored into its ring slots for later samples.
//
// The block runs take a layer over many samples at once, so the samples' chains no longer wait on each other
// (see LaneRun).
#pragma once

#include <algorithm>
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
    // A ring holds one row of slots per channel: channel j of time `at` sits at slot(L, at)[j * (mask + 1)].
    auto slot = [&](const WaveNetLayer& L, std::uint64_t at) { return s.rings + L.ring + (at & L.mask); };
    auto put = [&](const WaveNetLayer& L, std::uint64_t at, const Acc<C>& v) {
        alignas(64) float tmp[C];
        v.store_to(tmp);
        float* p = slot(L, at);
        for (int j = 0; j < C; ++j) p[j * (L.mask + 1)] = tmp[j];
    };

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
            const std::size_t row = L.mask + 1;
            int j = 0;
            for (; j + A <= C; j += A)
                for (int a = 0; a < A; ++a) {
                    const float vj = v[(j + a) * row];
                    pl[a].fmadd(m + (j + a) * G, vj);
                    if constexpr (Gated) ph[a].fmadd(m + (j + a) * G + C, vj);
                }
            if constexpr (C % A != 0)
                for (; j < C; ++j) {
                    const float vj = v[j * row];
                    pl[0].fmadd(m + j * G, vj);
                    if constexpr (Gated) ph[0].fmadd(m + j * G + C, vj);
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
    put(layers[0], t, r);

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
        const float* M = w + L.mix;
        Acc<C> rb = r;
        rb.add_from(M);
        r = simd::tree<C, 0, C>(M + C, C, g);
        r.add(rb);
        if (last)
            r.store_to(s.out);
        else
            put(layers[l + 1], t, r);
        plo = next_lo;
        if constexpr (Gated) phi = next_hi;
    }
    head.store_to(s.head_sum);
}

// The block run keeps a block's samples in the lanes of its vectors: tap k's channel j is a row of lanes,
// sample s in lane s (a second network sharing the weights, such as the other channel's copy, from lane
// kBlockFrames on), and each weight is one broadcast that serves every sample of both. Each
// output value still takes the per-sample run's operations in its order (the products only swap factors).
template <int C, bool Gated>
struct LaneRun {
    static constexpr int G = Gated ? 2 * C : C;
    static constexpr int A = array_sums(C, Gated);
    static constexpr int W = kNativeFloats;
    static constexpr std::size_t NP = 2 * kBlockFrames;  // lanes per row: room for two networks' blocks
    using V = simd::Native;

    static constexpr int pow2_at_most(int n) { return n >= 4 ? 4 : (n >= 2 ? 2 : 1); }
    static constexpr int tree_depth(int n) { return n <= 1 ? 1 : 1 + tree_depth((n + 1) / 2); }
    // Vectors of samples taken together: as many as keep their partial sums (or a tree's live values) in
    // registers, a power of two so they divide a block.
    static constexpr int kPartialVectors = pow2_at_most((kRegisters - 4) / A);
    static constexpr int kTreeVectors = pow2_at_most((kRegisters - 4) / (tree_depth(C) + 1));

    const WaveNetArray& arr;
    const ArrayBlock& b;
    const ArrayBlock* nets[2];  // b, and the block of a second network that shares the weights, if any
    std::size_t count;          // networks
    std::size_t nv;             // vectors of samples in use: the second network's lanes start at kBlockFrames
    float* taps;     // kernel_size x C rows
    float* z;        // G rows: partial sums, then the gate
    float* head;     // C rows
    float* xs;       // the input samples

    LaneRun(const WaveNetArray& a, const ArrayBlock& blk)
        : arr(a), b(blk), nets{&blk, blk.pair}, count(blk.pair ? 2 : 1),
          nv(((blk.pair ? kBlockFrames : 0) + blk.frames + W - 1) / W), taps(blk.lanes + NP * (G + C + 1)),
          z(blk.lanes), head(blk.lanes + NP * G), xs(blk.lanes + NP * (G + C)) {}

    static V ld(const float* p) { return simd::load<V>(p); }

    // The block's stretch of a ring row from time `from` on (a ring row is one channel's slots) to or from a
    // lane row: one piece, or two where the stretch wraps.
    void ring_to_lanes(const ArrayBlock& nb, const WaveNetLayer& L, int j, std::uint64_t from,
                       float* lanes_row) const {
        const float* row = nb.rings + L.ring + j * (L.mask + 1);
        const std::size_t start = from & L.mask;
        const std::size_t first = std::min(b.frames, L.mask + 1 - start);
        std::copy_n(row + start, first, lanes_row);
        std::copy_n(row, b.frames - first, lanes_row + first);
    }
    void lanes_to_ring(const ArrayBlock& nb, const WaveNetLayer& L, int j, std::uint64_t from,
                       const float* lanes_row) const {
        float* row = nb.rings + L.ring + j * (L.mask + 1);
        const std::size_t start = from & L.mask;
        const std::size_t first = std::min(b.frames, L.mask + 1 - start);
        std::copy_n(lanes_row, first, row + start);
        std::copy_n(lanes_row + first, b.frames - first, row);
    }

    // Every tap of every sample from the rings into rows; lanes past a block's end hold zeros.
    void gather(const WaveNetLayer& L) const {
        const std::size_t K = L.kernel_size;
        const std::size_t end = nv * W;
        for (std::size_t k = 0; k < K; ++k) {
            const std::uint64_t back = L.dilation * (K - 1 - k);
            for (int j = 0; j < C; ++j) {
                float* row = taps + (k * C + j) * NP;
                for (std::size_t q = 0; q < count; ++q) {
                    float* at = row + q * kBlockFrames;
                    ring_to_lanes(*nets[q], L, j, nets[q]->t - back, at);
                    std::fill(at + b.frames, q + 1 < count ? row + kBlockFrames : row + end, 0.0f);
                }
            }
        }
    }

    // Row o's bias, input mixer and older taps for vectors v0..v0+S-1, as the per-sample run's partial sums.
    template <int S>
    [[gnu::always_inline]] void partial(const WaveNetLayer& L, int o, std::size_t v0) const {
        const float* blk = b.w + L.conv;
        const std::size_t K = L.kernel_size;
        V p[A][S];
        for (int s = 0; s < S; ++s) {
            p[0][s] = simd::fused(V{} + blk[o], ld(xs + (v0 + s) * W), blk[G + o]);
            for (int a = 1; a < A; ++a) p[a][s] = V{};
        }
        const float* m = blk + 2 * G + o;
        for (std::size_t k = 0; k + 1 < K; ++k, m += C * G) {
            const float* rows = taps + k * C * NP + v0 * W;
            int j = 0;
            for (; j + A <= C; j += A)
                for (int a = 0; a < A; ++a) {
                    const float wt = m[(j + a) * G];
                    for (int s = 0; s < S; ++s) p[a][s] = simd::fused(p[a][s], ld(rows + (j + a) * NP + s * W), wt);
                }
            if constexpr (C % A != 0)
                for (; j < C; ++j) {
                    const float wt = m[j * G];
                    for (int s = 0; s < S; ++s) p[0][s] = simd::fused(p[0][s], ld(rows + j * NP + s * W), wt);
                }
        }
        for (int s = 0; s < S; ++s) {
            V r = p[0][s];
            if constexpr (A >= 4) {
                r = (p[0][s] + p[1][s]) + (p[2][s] + p[3][s]);
            } else {
                for (int a = 1; a < A; ++a) r = r + p[a][s];
            }
            simd::store(z + o * NP + (v0 + s) * W, r);
        }
    }

    // Columns Lo..Hi-1 of a weight row (column j at wt[j * stride]) times rows Lo..Hi-1, summed as simd::tree
    // sums them, for vectors v0..v0+S-1.
    template <int Lo, int Hi, int S>
    [[gnu::always_inline]] static void tree(V (&r)[S], const float* wt, std::size_t stride, const float* rows,
                                            std::size_t v0) {
        if constexpr (Hi - Lo == 1) {
            const float w = wt[Lo * stride];
            for (int s = 0; s < S; ++s) r[s] = ld(rows + Lo * NP + (v0 + s) * W) * w;
        } else {
            constexpr int Mid = Lo + (Hi - Lo) / 2;
            tree<Lo, Mid, S>(r, wt, stride, rows, v0);
            V q[S];
            tree<Mid, Hi, S>(q, wt, stride, rows, v0);
            for (int s = 0; s < S; ++s) r[s] = r[s] + q[s];
        }
    }

    // Row o of the newest tap added to the partial sums: the activation's input.
    template <int S>
    [[gnu::always_inline]] void newest(const WaveNetLayer& L, int o, std::size_t v0) const {
        const float* rows = taps + (L.kernel_size - 1) * C * NP;
        V g[S];
        tree<0, C, S>(g, b.w + L.newest + o, G, rows, v0);
        float* zo = z + o * NP;
        for (int s = 0; s < S; ++s) simd::store(zo + (v0 + s) * W, g[s] + ld(zo + (v0 + s) * W));
    }

    // The activation (and gating) of every row, added to the head sums.
    void activate() const {
        lanes::with_activation(arr.act, [&](auto f) __attribute__((always_inline)) {
            for (int o = 0; o < C; ++o)
                for (std::size_t v = 0; v < nv; ++v) {
                    V g = f(ld(z + o * NP + v * W));
                    if constexpr (Gated) g = g * lanes::sigmoid_r(ld(z + (C + o) * NP + v * W));
                    simd::store(z + o * NP + v * W, g);
                    float* h = head + o * NP + v * W;
                    simd::store(h, ld(h) + g);
                }
        });
    }

    // Row o of the 1x1 mix, residual + bias + W gate, over the layer's input row (the newest tap's), which no
    // other row reads.
    template <int S>
    [[gnu::always_inline]] void mix(const WaveNetLayer& L, int o, std::size_t v0) const {
        const float* M = b.w + L.mix;
        float* res = taps + (L.kernel_size - 1) * C * NP + o * NP;
        V r[S];
        tree<0, C, S>(r, M + C + o, C, z, v0);
        for (int s = 0; s < S; ++s) {
            const V rb = ld(res + (v0 + s) * W) + M[o];
            simd::store(res + (v0 + s) * W, r[s] + rb);
        }
    }

    // f<S>(v0) over the vectors in use, S at a time, the rest one by one.
    template <int S, class F>
    [[gnu::always_inline]] void chunks(F f) const {
        std::size_t v = 0;
        for (; v + S <= nv; v += S) f(std::integral_constant<int, S>{}, v);
        for (; v < nv; ++v) f(std::integral_constant<int, 1>{}, v);
    }

    void run(const WaveNetLayer* layers) const {
        const std::size_t end = nv * W;
        std::fill(xs, xs + end, 0.0f);
        for (int o = 0; o < C; ++o) std::fill(head + o * NP, head + o * NP + end, 0.0f);
        for (std::size_t q = 0; q < count; ++q) {
            const ArrayBlock& nb = *nets[q];
            // Rechannel, sample by sample as the per-sample run does it.
            const std::size_t cols = arr.input_size < nb.n ? arr.input_size : nb.n;
            const WaveNetLayer& L0 = layers[0];
            for (std::size_t i = 0; i < nb.frames; ++i) {
                Acc<C> ra[A];
                for (auto& a : ra) a.zero();
                simd::stream_fused(ra, nb.w + arr.rechannel, C, nb.in + i * nb.stride, cols);
                alignas(64) float r[C];
                simd::reduce(ra).store_to(r);
                float* p = nb.rings + L0.ring + ((nb.t + i) & L0.mask);
                for (int j = 0; j < C; ++j) p[j * (L0.mask + 1)] = r[j];
            }
            const std::size_t lane0 = q * kBlockFrames;
            for (std::size_t s = 0; s < nb.frames; ++s) {
                xs[lane0 + s] = nb.x[s];
                for (int o = 0; o < C; ++o) head[o * NP + lane0 + s] = nb.head_sum[s * nb.stride + o];
            }
        }

        for (std::size_t l = 0; l < arr.layer_count; ++l) {
            const WaveNetLayer& L = layers[l];
            gather(L);
            for (int o = 0; o < G; ++o) chunks<kPartialVectors>([&](auto s, std::size_t v0) { partial<decltype(s)::value>(L, o, v0); });
            for (int o = 0; o < G; ++o) chunks<kTreeVectors>([&](auto s, std::size_t v0) { newest<decltype(s)::value>(L, o, v0); });
            activate();
            for (int o = 0; o < C; ++o) chunks<kTreeVectors>([&](auto s, std::size_t v0) { mix<decltype(s)::value>(L, o, v0); });
            // The new residual into the next layer's ring slots, or the array's outputs.
            const float* res = taps + (L.kernel_size - 1) * C * NP;
            for (std::size_t q = 0; q < count; ++q) {
                const ArrayBlock& nb = *nets[q];
                const float* rq = res + q * kBlockFrames;
                if (l + 1 < arr.layer_count) {
                    for (int o = 0; o < C; ++o) lanes_to_ring(nb, layers[l + 1], o, nb.t, rq + o * NP);
                } else {
                    for (std::size_t s = 0; s < nb.frames; ++s)
                        for (int o = 0; o < C; ++o) nb.out[s * nb.stride + o] = rq[o * NP + s];
                }
            }
        }
        for (std::size_t q = 0; q < count; ++q) {
            const ArrayBlock& nb = *nets[q];
            for (std::size_t s = 0; s < nb.frames; ++s)
                for (int o = 0; o < C; ++o) nb.head_sum[s * nb.stride + o] = head[o * NP + q * kBlockFrames + s];
        }
    }
};

template <int C, bool Gated>
void run_block_n(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayBlock& b) noexcept {
    LaneRun<C, Gated>(arr, b).run(layers);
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
