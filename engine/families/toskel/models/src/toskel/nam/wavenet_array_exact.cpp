// Built with -ffp-contract=off, for the activations' exact arithmetic: the general per-sample array run for any
// channel count, and the choice between it and the unrolled runs (wavenet_array_parts.h) of the baseline
// instruction set or AVX-512, whose parts also hold the block run for any channel count.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "toskel/nam/activation.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet_array_parts.h"
#include "toskel/nam/wavenet_model.h"

namespace toskel::nam {
namespace {

// The same for any channel count, with plain loops: one layer for one sample, from its input res to out
// (both contiguous). Tap k reads channel j of time `at` from the ring at ring + (at AND mask) + j x row.
template <bool Gated>
void layer_any(const WaveNetArray& arr, const WaveNetLayer& L, const float* w, const float* rings, std::uint64_t t,
               float x, const float* res, float* head_sum, float* out, float* scratch) noexcept {
    const std::size_t C = arr.channels;
    const std::size_t G = arr.gate;
    float* gate = scratch;
    float* part = scratch + G;
    const std::size_t K = L.kernel_size;
    const std::size_t row = L.row;
    const float* blk = w + L.conv;
    for (std::size_t o = 0; o < G; ++o) part[o] = blk[o] + blk[G + o] * x;
    const float* m = blk + 2 * G;
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const float* v = rings + L.ring + ((t - L.dilation * (K - 1 - k)) & L.mask);
        for (std::size_t j = 0; j < C; ++j, m += G)
            for (std::size_t o = 0; o < G; ++o) part[o] += m[o] * v[j * row];
    }
    for (std::size_t o = 0; o < G; ++o) gate[o] = part[o];
    const float* T = w + L.newest;
    for (std::size_t j = 0; j < C; ++j, T += G)
        for (std::size_t o = 0; o < G; ++o) gate[o] += T[o] * res[j];

    if constexpr (Gated)
        gated_activation(arr.act, gate, C);
    else
        Act::apply(arr.act, gate, C);
    for (std::size_t o = 0; o < C; ++o) head_sum[o] += gate[o];

    const float* M = w + L.mix;
    for (std::size_t o = 0; o < C; ++o) out[o] = res[o] + M[o];
    for (std::size_t j = 0; j < C; ++j)
        for (std::size_t o = 0; o < C; ++o) out[o] += M[C + j * C + o] * gate[j];
}

void rechannel_any(const WaveNetArray& arr, const float* w, const float* in, std::size_t n, float* res) noexcept {
    const std::size_t C = arr.channels;
    const float* R = w + arr.rechannel;
    std::fill_n(res, C, 0.0f);
    for (std::size_t j = 0; j < std::min(arr.input_size, n); ++j)
        for (std::size_t o = 0; o < C; ++o) res[o] += R[j * C + o] * in[j];
}

// A layer's input for time t into its ring (and into the slot's repeat after the row's end).
void put(const WaveNetLayer& L, float* rings, std::size_t C, std::uint64_t t, const float* v) noexcept {
    float* p = rings + L.ring + (t & L.mask);
    for (std::size_t j = 0; j < C; ++j) p[j * L.row] = v[j];
    if ((t & L.mask) < kBlockFrames)
        for (std::size_t j = 0; j < C; ++j) p[j * L.row + L.mask + 1] = v[j];
}

template <bool Gated>
void run_array_any(const WaveNetArray& arr, const WaveNetLayer* layers, const ArrayStep& s) noexcept {
    const std::size_t C = arr.channels;
    float* res = s.temp;
    float* out = s.temp + C;
    rechannel_any(arr, s.w, s.in, s.n, res);
    put(layers[0], s.rings, C, s.t, res);
    for (std::size_t l = 0; l < arr.layer_count; ++l) {
        const bool last = l + 1 == arr.layer_count;
        float* to = last ? s.out : out;
        layer_any<Gated>(arr, layers[l], s.w, s.rings, s.t, s.x, res, s.head_sum, to, s.scratch);
        if (!last) {
            put(layers[l + 1], s.rings, C, s.t, to);
            std::swap(res, out);
        }
    }
}

}  // namespace

namespace {
std::atomic<bool> g_avx512_allowed{true};
}

void allow_avx512(bool allowed) noexcept { g_avx512_allowed.store(allowed, std::memory_order_relaxed); }

std::size_t lane_floats(std::size_t channels, std::size_t gate, std::size_t inputs) noexcept {
    // The unrolled runs' tree passes keep subtree sums; the run for any width keeps its input in rows.
    const std::size_t more = unrolled_plain(channels).tick ? tree_groups(0, channels) * kTreeTileRows : inputs;
    return kBlockFrames * (gate + 2 * channels + 1 + more);
}

ArrayRuns pick_array_avx512(std::size_t channels, bool gated) noexcept {
    return gated ? unrolled_gated_avx512(channels) : unrolled_plain_avx512(channels);
}

ArrayRuns pick_array(std::size_t channels, bool gated) noexcept {
    ArrayRuns runs;
#if !defined(__AVX512F__)
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    if (avx512 && g_avx512_allowed.load(std::memory_order_relaxed)) runs = pick_array_avx512(channels, gated);
#endif
    if (!runs.block) runs = gated ? unrolled_gated(channels) : unrolled_plain(channels);
    // A width without unrolled runs ticks through the general loops (its block run keeps their order).
    if (!runs.tick) runs.tick = gated ? &run_array_any<true> : &run_array_any<false>;
    return runs;
}

}  // namespace toskel::nam
