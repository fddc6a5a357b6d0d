// The unrolled array runs for the common channel counts, kept in one place for the two builds that use them:
// the baseline one and the AVX-512 one chosen at run time on processors that have it. Include only from the
// *_exact.cpp parts that wavenet_array_parts.h declares. Everything sits in an unnamed namespace, so each
// includer compiles its own copy under its own instruction set. Depends on the standard library and the
// compiler's vector extensions.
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
    // A ring holds one row of slots per channel: channel j of time `at` sits at slot(L, at)[j * row].
    auto slot = [&](const WaveNetLayer& L, std::uint64_t at) { return s.rings + L.ring + (at & L.mask); };
    auto put = [&](const WaveNetLayer& L, std::uint64_t at, const Acc<C>& v) {
        alignas(64) float tmp[C];
        v.store_to(tmp);
        float* p = slot(L, at);
        for (int j = 0; j < C; ++j) p[j * L.row] = tmp[j];
        if ((at & L.mask) < kBlockFrames)  // the slot's repeat after the row's end
            for (int j = 0; j < C; ++j) p[j * L.row + L.mask + 1] = tmp[j];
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
            const std::size_t row = L.row;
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

// n floats, a vector at a time.
[[gnu::always_inline]] inline void copy_lanes(const float* from, float* to, std::size_t n) {
    std::size_t i = 0;
    for (; i + kNativeFloats <= n; i += kNativeFloats) simd::store(to + i, simd::load<simd::Native>(from + i));
    for (; i < n; ++i) to[i] = from[i];
}

// Lane rows (C rows kBlockFrames floats apart, sample s of the block in lane s) into a layer's ring for the
// block's times, the first kBlockFrames slots also into their repeats after the ring row's end.
inline void put_rows(const WaveNetLayer& L, const ArrayBlock& b, const float* rows, int C) {
    const std::size_t slots = L.mask + 1;
    const std::size_t start = b.t & L.mask;
    const std::size_t end = start + b.frames;  // at most slots + kBlockFrames - 1: inside the row
    for (int j = 0; j < C; ++j) {
        float* row = b.rings + L.ring + j * L.row;
        const float* from = rows + j * kBlockFrames;
        copy_lanes(from, row + start, b.frames);
        if (end > slots) copy_lanes(from + (slots - start), row, end - slots);  // past the end: its slots
        if (start < kBlockFrames)  // the repeated slots
            copy_lanes(from, row + slots + start, std::min(end, kBlockFrames) - start);
    }
}

// to[c * to_stride + r] = from[r * from_stride + c] for r < rows, c < cols: squares of 8 x 8 in vectors
// where the target has them.
// (Counts are ints, at most kBlockFrames one way and a layer array's width the other: GCC then sees that no
// loop runs past its arrays.)
inline void transpose(const float* from, std::size_t from_stride, float* to, std::size_t to_stride, int rows,
                      int cols) {
    int r0 = 0;
#if defined(TOSKEL_NAM_HAS_AVX)
    for (; r0 + 8 <= rows; r0 += 8) {
        int c0 = 0;
        for (; c0 + 8 <= cols; c0 += 8) {
            const float* f = from + r0 * from_stride + c0;
            __m256 a[8];
            for (int i = 0; i < 8; ++i) a[i] = _mm256_loadu_ps(f + i * from_stride);
            __m256 t[8];
            for (int i = 0; i < 8; i += 2) {
                t[i] = _mm256_unpacklo_ps(a[i], a[i + 1]);
                t[i + 1] = _mm256_unpackhi_ps(a[i], a[i + 1]);
            }
            __m256 u[8];
            for (int i = 0; i < 8; i += 4) {
                u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
                u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xee);
                u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
                u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xee);
            }
            float* d = to + c0 * to_stride + r0;
            for (int i = 0; i < 4; ++i) {
                _mm256_storeu_ps(d + i * to_stride, _mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
                _mm256_storeu_ps(d + (i + 4) * to_stride, _mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
            }
        }
        for (int r = r0; r < r0 + 8; ++r)
            for (int c = c0; c < cols; ++c) to[c * to_stride + r] = from[r * from_stride + c];
    }
#endif
    for (int r = r0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) to[c * to_stride + r] = from[r * from_stride + c];
}

// The block run keeps a block's samples in the lanes of its vectors: a row holds one channel of one tap for
// every sample of the block, sample s in lane s, and each weight is one broadcast that serves a vector of
// samples. Rows are read in place from the rings (a ring row is one channel's slots in time order, its first
// kBlockFrames slots repeated after its end, so a block's stretch is always one piece). Each output value
// still takes the per-sample run's operations in its order (the products only swap factors): the partial sums
// run as separate chains, added in reduce's order, and the newest tap and the 1x1 mix as the same balanced
// trees.
//
// For the partial sums a tile of output rows and sample vectors is held in registers, so a loaded row serves
// every output of the tile and a broadcast weight every vector of it. The trees would need their depth of live
// values per output vector, more than the registers hold, so they run in two passes (see tree_rows): the tree's
// small subtrees first, with their weights held in registers across every vector of the block, then the rest of
// the tree over the stored subtree sums.
template <int C, bool Gated>
struct LaneRun {
    static constexpr int G = Gated ? 2 * C : C;
    static constexpr int A = array_sums(C, Gated);
    static constexpr int W = kNativeFloats;
    static constexpr std::size_t NP = kBlockFrames;  // lanes per scratch row
    using V = simd::Native;

    // One chain of partial sums: rows x vectors accumulators, with the loaded rows and broadcasts beside them.
    static constexpr int kChainRows = G < 4 ? G : 4;
    static constexpr int kChainVectors = kRegisters >= 32 ? 4 : 2;
    // Output rows of a tree pass: a subtree's weights for each row (up to kTreeGroup broadcasts), its rows of
    // inputs and two values being summed fit in the registers.
    static constexpr int kTreeRows = kRegisters >= 32 ? 6 : 3;
    static_assert(kTreeRows <= int(kTreeTileRows), "lane_floats counts the subtree sums of this many rows");
    static constexpr int kGroups = int(tree_groups(0, C));
    // The whole trees of a block of one vector keep up to their depth of live values per output.
    static constexpr int tree_depth(int n) { return n <= 1 ? 1 : 1 + tree_depth((n + 1) / 2); }
    static constexpr int kWholeTreeRows = tree_depth(C) * 2 + 3 <= kRegisters - 1 ? 2 : 1;

    // A set of rows: channel j's vector v at p + j * stride + v * W.
    struct Rows {
        const float* p;
        std::size_t stride;
        [[gnu::always_inline]] V at(int j, std::size_t v) const { return simd::load<V>(p + j * stride + v * W); }
    };

    const WaveNetArray& arr;
    const ArrayBlock& b;
    const float* w;
    std::size_t nv;  // vectors of samples in use
    float* z;        // G rows: partial sums, then the activation's input, then the gate
    float* head;     // C rows
    float* res;      // C rows: the layer's input (its newest tap), then its residual output
    float* xs;       // the input samples
    float* sums;     // a tree pass's subtree sums: a row per subtree and output row

    // The scratch rows as lane_floats counts them.
    LaneRun(const WaveNetArray& a, const ArrayBlock& blk)
        : arr(a), b(blk), w(blk.w), nv((blk.frames + W - 1) / W), z(blk.lanes), head(z + NP * G),
          res(head + NP * C), xs(res + NP * C), sums(xs + NP) {}

    // Tap k's rows (k below kernel_size - 1), in place in the ring. Lanes past the block's end read slots that
    // are never used (at most the row's repeated slots).
    [[gnu::always_inline]] Rows tap(const WaveNetLayer& L, std::size_t k) const {
        const std::uint64_t at = b.t - L.dilation * (L.kernel_size - 1 - k);
        return {b.rings + L.ring + (at & L.mask), L.row};
    }

    // The residual rows into a layer's ring for the block's times (see put_rows).
    void put(const WaveNetLayer& L) const { put_rows(L, b, res, C); }

    // What put writes besides the block's own stretch of each row, for rows whose stretch (every vector in
    // use, from the slot of t on) mix has already written: the part past the row's slots, and the repeated
    // slots. The lanes past the block's end land in slots of times older than any tap reads (a ring holds more
    // than a block beyond its layer's reach), which the next block writes again.
    void put_rest(const WaveNetLayer& L) const {
        const std::size_t slots = L.mask + 1;
        const std::size_t start = b.t & L.mask;
        const std::size_t end = start + b.frames;
        if (end <= slots && start >= kBlockFrames) return;
        for (int j = 0; j < C; ++j) {
            float* row = b.rings + L.ring + j * L.row;
            const float* from = res + j * NP;
            if (end > slots) copy_lanes(from + (slots - start), row, end - slots);
            if (start < kBlockFrames) copy_lanes(from, row + slots + start, std::min(end, kBlockFrames) - start);
        }
    }

    // Rows o0..o0+O-1 of chain a's partial sums for vectors v0..v0+S-1: the bias and input mixer (chain 0
    // only), then columns a, a + A, ... of every tap but the newest, and the columns left over (chain 0).
    template <int O, int S>
    [[gnu::always_inline]] void chain(const WaveNetLayer& L, int a, int o0, std::size_t v0, V (&acc)[O][S]) const {
        const float* blk = w + L.conv + o0;
        if (a == 0) {
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) {
                const V x = simd::load<V>(xs + (v0 + s) * W);
                #pragma GCC unroll 16
                for (int o = 0; o < O; ++o) acc[o][s] = simd::fused(V{} + blk[o], x, blk[G + o]);
            }
        } else {
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o)
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) acc[o][s] = V{};
        }
        const float* m = blk + 2 * G;
        for (std::size_t k = 0; k + 1 < L.kernel_size; ++k, m += C * G) {
            const Rows r = tap(L, k);
            auto step = [&](int j) __attribute__((always_inline)) {
                V x[S];
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) x[s] = r.at(j, v0 + s);
                #pragma GCC unroll 16
                for (int o = 0; o < O; ++o) {
                    const float wt = m[j * G + o];
                    #pragma GCC unroll 16
                    for (int s = 0; s < S; ++s) acc[o][s] = simd::fused(acc[o][s], x[s], wt);
                }
            };
            for (int j = a; j - a + A <= C; j += A) step(j);
            if constexpr (C % A != 0)
                if (a == 0)
                    for (int j = C - C % A; j < C; ++j) step(j);
        }
    }

    // Rows o0.. of the partial sums, the chains added as reduce adds them.
    template <int O, int S>
    [[gnu::always_inline]] void partial(const WaveNetLayer& L, int o0, std::size_t v0) const {
        V sum[O][S];
        chain<O, S>(L, 0, o0, v0, sum);
        if constexpr (A >= 4) {
            V q[O][S];
            chain<O, S>(L, 1, o0, v0, q);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o)
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) sum[o][s] = sum[o][s] + q[o][s];
            V r[O][S];
            chain<O, S>(L, 2, o0, v0, r);
            chain<O, S>(L, 3, o0, v0, q);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o)
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) sum[o][s] = sum[o][s] + (r[o][s] + q[o][s]);
        } else {
            for (int a = 1; a < A; ++a) {
                V q[O][S];
                chain<O, S>(L, a, o0, v0, q);
                #pragma GCC unroll 16
                for (int o = 0; o < O; ++o)
                    #pragma GCC unroll 16
                    for (int s = 0; s < S; ++s) sum[o][s] = sum[o][s] + q[o][s];
            }
        }
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) simd::store(z + (o0 + o) * NP + (v0 + s) * W, sum[o][s]);
    }

    // simd::tree's split of columns Lo..Hi-1, down to its subtrees of at most kTreeGroup columns: f(lo, hi, i)
    // for each, i numbering them from the left.
    template <int Lo, int Hi, int I, class F>
    [[gnu::always_inline]] static void each_subtree(F&& f) {
        if constexpr (Hi - Lo <= int(kTreeGroup)) {
            f(std::integral_constant<int, Lo>{}, std::integral_constant<int, Hi>{}, std::integral_constant<int, I>{});
        } else {
            constexpr int Mid = Lo + (Hi - Lo) / 2;
            each_subtree<Lo, Mid, I>(f);
            each_subtree<Mid, Hi, I + int(tree_groups(Lo, Mid))>(f);
        }
    }

    // Subtree I (columns Lo..Hi-1) of O weight rows (column j of row o at wt[j * stride + o]) times input rows
    // x, for every vector in use, into its rows of sums. The broadcast weights stay in registers throughout.
    // The last subtree finishes each row's tree from the stored sums at once: fin(o0 + o, v, sum).
    template <int O, int Lo, int Hi, int I, class Fin>
    [[gnu::always_inline]] void subtree(const float* wt, std::size_t stride, const float* x, int o0, Fin& fin) const {
        constexpr int n = Hi - Lo;
        // Locals, so the stores below (which may alias anything) do not make the loop reload them.
        const std::size_t vectors = nv;
        float* const out = sums;
        V wv[O][n];
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 4
            for (int j = 0; j < n; ++j) wv[o][j] = wt[(Lo + j) * stride + o] - V{};  // exact, -0 included
        for (std::size_t v = 0; v < vectors; ++v) {
            V in[n];
            #pragma GCC unroll 4
            for (int j = 0; j < n; ++j) in[j] = simd::load<V>(x + (Lo + j) * NP + v * W);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o) {
                // simd::tree's order: a part of one column is its product, larger ones split at Lo + n / 2.
                V r;
                if constexpr (n == 1)
                    r = in[0] * wv[o][0];
                else if constexpr (n == 2)
                    r = in[0] * wv[o][0] + in[1] * wv[o][1];
                else
                    r = in[0] * wv[o][0] + (in[1] * wv[o][1] + in[2] * wv[o][2]);
                if constexpr (I + 1 == kGroups)
                    fin(o0 + o, v, tree_sum<O, 0, C, 0>(out, o, v, r));
                else
                    simd::store(out + (I * O + o) * NP + v * W, r);
            }
        }
    }

    // Output row o's whole tree over columns Lo..Hi-1 at vector v, from the stored subtree sums and the last
    // subtree's sum.
    template <int O, int Lo, int Hi, int I>
    [[gnu::always_inline]] static V tree_sum(const float* sums, int o, std::size_t v, V last) {
        if constexpr (Hi - Lo <= int(kTreeGroup)) {
            if constexpr (I + 1 == kGroups) return last;
            return simd::load<V>(sums + (I * O + o) * NP + v * W);
        } else {
            constexpr int Mid = Lo + (Hi - Lo) / 2;
            const V left = tree_sum<O, Lo, Mid, I>(sums, o, v, last);
            return left + tree_sum<O, Mid, Hi, I + int(tree_groups(Lo, Mid))>(sums, o, v, last);
        }
    }

    // Rows o0..o0+O-1 of (weights times the C input rows x), each summed as simd::tree sums it, for every vector
    // in use: fin(o, v, sum).
    template <int O, class Fin>
    [[gnu::always_inline]] void tree_rows(const float* wt, std::size_t stride, const float* x, int o0, Fin& fin) const {
        each_subtree<0, C, 0>([&](auto lo, auto hi, auto i) __attribute__((always_inline)) {
            subtree<O, decltype(lo)::value, decltype(hi)::value, decltype(i)::value>(wt + o0, stride, x, o0, fin);
        });
    }

    // The same for rows 0..Count-1, kTreeRows at a time.
    template <int Count, class Fin>
    [[gnu::always_inline]] void tree_all(const float* wt, std::size_t stride, const float* x, Fin fin) const {
        constexpr int R = Count % kTreeRows;
        for (int o = 0; o + kTreeRows <= Count; o += kTreeRows) tree_rows<kTreeRows>(wt, stride, x, o, fin);
        if constexpr (R > 0) tree_rows<R>(wt, stride, x, Count - R, fin);
    }

    // The newest tap (the layer's input) added to the partial sums: the activation's input. Ungated with tanh
    // (what nearly every capture uses), the activation follows at once and the gate goes into the head sums;
    // every other case takes a second pass over the rows. The tree pass is the bulk of the unrolled code, so it
    // is built once per activation that has a pass of its own, not once per kind: the other kinds lose only a
    // load and a store per value.
    void newest(const WaveNetLayer& L) const {
        float* const zs = z;  // locals: the stores below may alias the members
        float* const hs = head;
        if constexpr (!Gated) {
            if (arr.act == Act::tanh) {
                tree_all<G>(w + L.newest, G, res, [&](int o, std::size_t v, V g) __attribute__((always_inline)) {
                    float* zo = zs + o * NP + v * W;
                    const V a = lanes::tanh_r(g + simd::load<V>(zo));
                    simd::store(zo, a);
                    float* h = hs + o * NP + v * W;
                    simd::store(h, simd::load<V>(h) + a);
                });
                return;
            }
        }
        tree_all<G>(w + L.newest, G, res, [&](int o, std::size_t v, V g) __attribute__((always_inline)) {
            float* zo = zs + o * NP + v * W;
            simd::store(zo, g + simd::load<V>(zo));
        });
        activate();
    }

    // The activation (and gating) of every row, added to the head sums.
    void activate() const {
        lanes::with_activation(arr.act, [&](auto f) __attribute__((always_inline)) {
            for (int o = 0; o < C; ++o)
                for (std::size_t v = 0; v < nv; ++v) {
                    V g = f(simd::load<V>(z + o * NP + v * W));
                    if constexpr (Gated) g = g * lanes::sigmoid_r(simd::load<V>(z + (C + o) * NP + v * W));
                    simd::store(z + o * NP + v * W, g);
                    float* h = head + o * NP + v * W;
                    simd::store(h, simd::load<V>(h) + g);
                }
        });
    }

    // The 1x1 mix, residual + bias + W gate, in place of the layer's input (row o is read by output o alone).
    // With a next layer, each output vector also goes straight into that layer's ring (see put_rest).
    void mix(const WaveNetLayer& L, const WaveNetLayer* next) const {
        float* const rs = res;  // a local: the stores below may alias the member
        const float* M = w + L.mix;
        float* ring = next ? b.rings + next->ring + (b.t & next->mask) : nullptr;
        const std::size_t row = next ? next->row : 0;
        tree_all<C>(M + C, C, z, [&](int o, std::size_t v, V r) __attribute__((always_inline)) {
            float* ro = rs + o * NP + v * W;
            const V rb = simd::load<V>(ro) + M[o];
            const V out = r + rb;
            simd::store(ro, out);
            if (ring) simd::store(ring + o * row + v * W, out);
        });
        if (next) put_rest(*next);
    }

    // Columns Lo..Hi-1 of O weight rows (column j of row o at wt[j * stride + o]) times rows Lo..Hi-1, summed as
    // simd::tree sums them, for vectors v0..v0+S-1.
    template <int Lo, int Hi, int O, int S>
    [[gnu::always_inline]] static void tree(V (&r)[O][S], const float* wt, std::size_t stride, const Rows& rows,
                                            std::size_t v0) {
        if constexpr (Hi - Lo == 1) {
            V x[S];
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) x[s] = rows.at(Lo, v0 + s);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o) {
                const float wo = wt[Lo * stride + o];
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) r[o][s] = x[s] * wo;
            }
        } else {
            constexpr int Mid = Lo + (Hi - Lo) / 2;
            tree<Lo, Mid, O, S>(r, wt, stride, rows, v0);
            V q[O][S];
            tree<Mid, Hi, O, S>(q, wt, stride, rows, v0);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o)
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) r[o][s] = r[o][s] + q[o][s];
        }
    }

    // For a block of one vector, where a tree pass would broadcast each weight for a single product: the trees
    // whole, a tile of rows and vectors at a time.
    //
    // Rows o0.. of the newest tap (the layer's input) added to the partial sums: the activation's input.
    template <int O, int S>
    [[gnu::always_inline]] void newest_tile(const WaveNetLayer& L, int o0, std::size_t v0) const {
        V g[O][S];
        tree<0, C, O, S>(g, w + L.newest + o0, G, Rows{res, NP}, v0);
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) {
                float* zo = z + (o0 + o) * NP + (v0 + s) * W;
                simd::store(zo, g[o][s] + simd::load<V>(zo));
            }
    }

    // Rows o0.. of the 1x1 mix, residual + bias + W gate, in place of the layer's input (row o is read by output
    // o alone).
    template <int O, int S>
    [[gnu::always_inline]] void mix_tile(const WaveNetLayer& L, int o0, std::size_t v0) const {
        const float* M = w + L.mix;
        V r[O][S];
        tree<0, C, O, S>(r, M + C + o0, C, Rows{z, NP}, v0);
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) {
                float* ro = res + (o0 + o) * NP + (v0 + s) * W;
                const V rb = simd::load<V>(ro) + M[o0 + o];
                simd::store(ro, r[o][s] + rb);
            }
    }

    // f(rows, vectors, o0, v0) over Count rows and the vectors in use, in tiles of O x S; the rows left over
    // form one shorter tile, the vectors left over go one by one.
    template <int Count, int O, int S, class F>
    [[gnu::always_inline]] void tiles(F f) const {
        constexpr int R = Count % O;
        auto row_tiles = [&](auto rows, int o) __attribute__((always_inline)) {
            std::size_t v = 0;
            for (; v + S <= nv; v += S) f(rows, std::integral_constant<int, S>{}, o, v);
            for (; v < nv; ++v) f(rows, std::integral_constant<int, 1>{}, o, v);
        };
        for (int o = 0; o + O <= Count; o += O) row_tiles(std::integral_constant<int, O>{}, o);
        if constexpr (R > 0) row_tiles(std::integral_constant<int, R>{}, Count - R);
    }

    void layer(const WaveNetLayer& L, const WaveNetLayer* next) const {
        tiles<G, kChainRows, kChainVectors>([&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            partial<decltype(o)::value, decltype(s)::value>(L, o0, v0);
        });
        if (nv > 1) {
            newest(L);
            mix(L, next);
            return;
        }
        tiles<G, kWholeTreeRows, 1>([&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            newest_tile<decltype(o)::value, decltype(s)::value>(L, o0, v0);
        });
        activate();
        tiles<C, kWholeTreeRows, 1>([&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            mix_tile<decltype(o)::value, decltype(s)::value>(L, o0, v0);
        });
        if (next) put(*next);
    }

    // The block's input samples and head sums into rows, and the rechannelled input (sample by sample, as the
    // per-sample run does it) into the residual rows and the first layer's ring. Lanes past the block's end
    // hold zeros.
    void begin(const WaveNetLayer& L0) const {
        const std::size_t end = nv * W;
        for (std::size_t s = 0; s < end; ++s) xs[s] = s < b.frames ? b.x[s] : 0.0f;
        for (int o = 0; o < C; ++o)
            for (std::size_t s = b.frames; s < end; ++s) head[o * NP + s] = res[o * NP + s] = 0.0f;
        const std::size_t cols = arr.input_size < b.n ? arr.input_size : b.n;
        // The per-sample output vectors hold the rechannelled input until finish fills them.
        for (std::size_t i = 0; i < b.frames; ++i) {
            Acc<C> ra[A];
            for (auto& a : ra) a.zero();
            simd::stream_fused(ra, w + arr.rechannel, C, b.in + i * b.stride, cols);
            simd::reduce(ra).store_to(b.out + i * b.stride);
        }
        transpose(b.out, b.stride, res, NP, int(b.frames), C);
        transpose(b.head_sum, b.stride, head, NP, int(b.frames), C);
        put(L0);
    }

    // The head sums and the last layer's residual back into the block's per-sample vectors.
    void finish() const {
        transpose(head, NP, b.head_sum, b.stride, C, int(b.frames));
        transpose(res, NP, b.out, b.stride, C, int(b.frames));
    }
};

// Layer by layer over the block; a second network that shares the weights runs each layer right after the
// first, while that layer's weights are still in the cache.
template <class Run>
void run_layers(const WaveNetArray& arr, const WaveNetLayer* layers, const Run& one, const Run* two) noexcept {
    one.begin(layers[0]);
    if (two) two->begin(layers[0]);
    for (std::size_t l = 0; l < arr.layer_count; ++l) {
        const WaveNetLayer* next = l + 1 < arr.layer_count ? &layers[l + 1] : nullptr;
        one.layer(layers[l], next);
        if (two) two->layer(layers[l], next);
    }
    one.finish();
    if (two) two->finish();
}

template <int C, bool Gated>
void run_block_n(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayBlock& b) noexcept {
    const LaneRun<C, Gated> one(arr, b);
    if (!b.pair) return run_layers(arr, layers, one, static_cast<const LaneRun<C, Gated>*>(nullptr));
    const LaneRun<C, Gated> two(arr, *b.pair);
    run_layers(arr, layers, one, &two);
}

// The block run for the channel counts without unrolled runs, in the general per-sample run's order: each gate
// value is one chain, its bias plus the input mixer's product, then every tap's products column by column (the
// oldest tap first, the newest last), and each 1x1 output one chain, the residual plus its bias, then the
// products column by column; multiplies and adds apart. The block's samples sit in the lanes as in LaneRun,
// every tap's rows (the newest included) are read in place from the ring, and a tile of output rows and sample
// vectors is held in registers, so a loaded row serves every output of the tile and a broadcast weight every
// vector of it. The channel count is a run-time value: one body serves every width.
template <bool Gated>
struct AnyLaneRun {
    static constexpr int W = kNativeFloats;
    static constexpr std::size_t NP = kBlockFrames;  // lanes per scratch row
    using V = simd::Native;
    // A tile: its sums, the loaded rows, a broadcast weight and a product fit in the registers.
    static constexpr int kTileRows = 4;
    static constexpr int kTileVectors = kRegisters >= 32 ? 4 : 2;

    const WaveNetArray& arr;
    const ArrayBlock& b;
    const float* w;
    int C;
    int G;
    std::size_t nv;  // vectors of samples in use
    float* z;        // G rows: the gate sums, then the gate
    float* head;     // C rows
    float* res;      // C rows: the rechannelled input, then each layer's output
    float* xs;       // the input samples, then a row per input of the array

    // The scratch rows as lane_floats counts them (LaneRun's first rows, then the input rows).
    AnyLaneRun(const WaveNetArray& a, const ArrayBlock& blk)
        : arr(a), b(blk), w(blk.w), C(int(a.channels)), G(int(a.gate)), nv((blk.frames + W - 1) / W), z(blk.lanes),
          head(z + NP * a.gate), res(head + NP * a.channels), xs(res + NP * a.channels) {}

    // v in every lane, -0 included (adding a zero vector would make it +0).
    [[gnu::always_inline]] static V splat(float v) { return v - V{}; }

    // acc[o][s] += weight (j, o) x row j's vector v0 + s, column j = 0, 1, ... n - 1 in turn: row j at
    // rows + j * row_stride, weight (j, o) at wt[j * w_stride + o].
    template <int O, int S>
    [[gnu::always_inline]] static void columns(V (&acc)[O][S], const float* wt, std::size_t w_stride,
                                               const float* rows, std::size_t row_stride, std::size_t v0, int n) {
        for (int j = 0; j < n; ++j, wt += w_stride, rows += row_stride) {
            V x[S];
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) x[s] = simd::load<V>(rows + (v0 + s) * W);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o) {
                const float wo = wt[o];
                #pragma GCC unroll 16
                for (int s = 0; s < S; ++s) acc[o][s] = acc[o][s] + wo * x[s];
            }
        }
    }

    // Gate rows o0..o0+O-1 for vectors v0..v0+S-1: bias + mixer x input, then every tap.
    template <int O, int S>
    [[gnu::always_inline]] void gate_tile(const WaveNetLayer& L, int o0, std::size_t v0) const {
        const float* blk = w + L.conv + o0;
        V acc[O][S];
        #pragma GCC unroll 16
        for (int s = 0; s < S; ++s) {
            const V x = simd::load<V>(xs + (v0 + s) * W);
            #pragma GCC unroll 16
            for (int o = 0; o < O; ++o) acc[o][s] = splat(blk[o]) + blk[G + o] * x;
        }
        const std::size_t K = L.kernel_size;
        for (std::size_t k = 0; k < K; ++k) {
            const float* wt = k + 1 < K ? blk + 2 * G + k * C * G : w + L.newest + o0;
            const std::uint64_t at = b.t - L.dilation * (K - 1 - k);
            columns<O, S>(acc, wt, G, b.rings + L.ring + (at & L.mask), L.row, v0, C);
        }
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) simd::store(z + (o0 + o) * NP + (v0 + s) * W, acc[o][s]);
    }

    // Output rows o0.. of the 1x1 mix: the layer's input (its newest rows in the ring) + bias, then W gate.
    template <int O, int S>
    [[gnu::always_inline]] void mix_tile(const WaveNetLayer& L, int o0, std::size_t v0) const {
        const float* M = w + L.mix;
        const float* in = b.rings + L.ring + (b.t & L.mask);
        V acc[O][S];
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) acc[o][s] = simd::load<V>(in + (o0 + o) * L.row + (v0 + s) * W) + M[o0 + o];
        columns<O, S>(acc, M + C + o0, C, z, NP, v0, C);
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) simd::store(res + (o0 + o) * NP + (v0 + s) * W, acc[o][s]);
    }

    // f(rows, vectors, o0, v0) over rows 0..count-1 and the vectors in use, in tiles of O x S: the rows left
    // over form one shorter tile, the vectors left over go one by one.
    template <int O, class F>
    [[gnu::always_inline]] void vector_tiles(int o0, F& f) const {
        std::size_t v = 0;
        for (; v + kTileVectors <= nv; v += kTileVectors)
            f(std::integral_constant<int, O>{}, std::integral_constant<int, kTileVectors>{}, o0, v);
        for (; v < nv; ++v) f(std::integral_constant<int, O>{}, std::integral_constant<int, 1>{}, o0, v);
    }
    template <int O, class F>
    [[gnu::always_inline]] void short_tile(int rows, int o0, F& f) const {
        if (rows == O)
            vector_tiles<O>(o0, f);
        else if constexpr (O > 1)
            short_tile<O - 1>(rows, o0, f);
    }
    template <class F>
    [[gnu::always_inline]] void tiles(int count, F f) const {
        int o = 0;
        for (; o + kTileRows <= count; o += kTileRows) vector_tiles<kTileRows>(o, f);
        if (o < count) short_tile<kTileRows - 1>(count - o, o, f);
    }

    // The activation (and gating) of every row, added to the head sums.
    void activate() const {
        lanes::with_activation(arr.act, [&](auto f) __attribute__((always_inline)) {
            for (int o = 0; o < C; ++o)
                for (std::size_t v = 0; v < nv; ++v) {
                    V g = f(simd::load<V>(z + o * NP + v * W));
                    if constexpr (Gated) g = g * lanes::sigmoid_r(simd::load<V>(z + (C + o) * NP + v * W));
                    simd::store(z + o * NP + v * W, g);
                    float* h = head + o * NP + v * W;
                    simd::store(h, simd::load<V>(h) + g);
                }
        });
    }

    void layer(const WaveNetLayer& L, const WaveNetLayer* next) const {
        tiles(G, [&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            gate_tile<decltype(o)::value, decltype(s)::value>(L, o0, v0);
        });
        activate();
        tiles(C, [&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            mix_tile<decltype(o)::value, decltype(s)::value>(L, o0, v0);
        });
        if (next) put_rows(*next, b, res, C);
    }

    // Output rows o0.. of the rechannel: from zero, the input rows' products column by column.
    template <int O, int S>
    [[gnu::always_inline]] void rechannel_tile(const float* ins, int cols, int o0, std::size_t v0) const {
        V acc[O][S];
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) acc[o][s] = V{};
        columns<O, S>(acc, w + arr.rechannel + o0, C, ins, NP, v0, cols);
        #pragma GCC unroll 16
        for (int o = 0; o < O; ++o)
            #pragma GCC unroll 16
            for (int s = 0; s < S; ++s) simd::store(res + (o0 + o) * NP + (v0 + s) * W, acc[o][s]);
    }

    // The block's input samples and head sums into rows, and the rechannelled input into the first layer's ring.
    // Lanes past the block's end hold zeros in the input samples and head sums.
    void begin(const WaveNetLayer& L0) const {
        const std::size_t end = nv * W;
        for (std::size_t s = 0; s < end; ++s) xs[s] = s < b.frames ? b.x[s] : 0.0f;
        for (int o = 0; o < C; ++o)
            for (std::size_t s = b.frames; s < end; ++s) head[o * NP + s] = 0.0f;
        const int cols = int(arr.input_size < b.n ? arr.input_size : b.n);
        float* const ins = xs + NP;  // the array's input rows
        transpose(b.in, b.stride, ins, NP, int(b.frames), cols);
        tiles(C, [&](auto o, auto s, int o0, std::size_t v0) __attribute__((always_inline)) {
            rechannel_tile<decltype(o)::value, decltype(s)::value>(ins, cols, o0, v0);
        });
        transpose(b.head_sum, b.stride, head, NP, int(b.frames), C);
        put_rows(L0, b, res, C);
    }

    // The head sums and the last layer's output back into the block's per-sample vectors.
    void finish() const {
        transpose(head, NP, b.head_sum, b.stride, C, int(b.frames));
        transpose(res, NP, b.out, b.stride, C, int(b.frames));
    }
};

// Layer by layer over the block, a second network that shares the weights right after the first.
template <bool Gated>
void run_block_any_width(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayBlock& b) noexcept {
    const AnyLaneRun<Gated> one(arr, b);
    if (b.pair) {
        const AnyLaneRun<Gated> two(arr, *b.pair);
        run_layers(arr, layers, one, &two);
    } else {
        run_layers(arr, layers, one, static_cast<const AnyLaneRun<Gated>*>(nullptr));
    }
}

// The unrolled runs for a channel count; for another, the block run for any width alone (no tick).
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
    default: return {nullptr, &run_block_any_width<Gated>};
    }
}

}  // namespace
}  // namespace toskel::nam
