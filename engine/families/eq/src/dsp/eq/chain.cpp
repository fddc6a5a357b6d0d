// Compiled with fused multiply-adds: the chain runs each section in its state-space form, whose multiply-adds
// are meant to fuse (the numbers then differ from the exact section steps in the last bits of a double).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/eq/design.h"

namespace dsp::eq {
namespace {

typedef double Pair __attribute__((vector_size(16)));
// 32-byte vectors stay inside this file and are passed by pointer, so no call depends on how a build without
// AVX would pass them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadMask __attribute__((vector_size(32)));
typedef double QuadView __attribute__((vector_size(32), may_alias));

// The coefficients of one section in the state-space form of SteadyChain (a11, a21, b1, b2, c1, c2, d).
void state_space(const Section& s, double* c) noexcept {
    if (s.one_pole) {
        const double g = s.k;
        c[0] = 1.0 - 2.0 * g, c[1] = 0.0, c[2] = 2.0 * g, c[3] = 0.0;
        c[4] = (s.m2 - s.m0) * (1.0 - g), c[5] = 0.0, c[6] = s.m0 + (s.m2 - s.m0) * g;
    } else {
        c[0] = 2.0 * s.a1 - 1.0, c[1] = 2.0 * s.a2, c[2] = 2.0 * s.a2, c[3] = 2.0 * s.a3;
        c[4] = s.m1 * s.a1 + s.m2 * s.a2, c[5] = s.m2 * (1.0 - s.a3) - s.m1 * s.a2;
        c[6] = s.m0 + s.m1 * s.a2 + s.m2 * s.a3;
    }
}

// One vector of a steady chain at one step: its two sections over input x. At an edge step (kEdge) a lane whose
// sample lies outside the run [0, n) keeps its states.
template <bool kEdge>
[[gnu::always_inline]] inline void quad_step(const double (*coef)[4], const Quad& x, Quad& s1, Quad& s2, Quad& y,
                                             std::size_t t, std::size_t k, std::size_t n) noexcept {
    const QuadView* c = reinterpret_cast<const QuadView*>(coef);
    const Quad p = s1, q = s2;
    const Quad w = x - q;
    // The input last: the next vector's step waits on x, so x gets one multiply-add between it and y.
    y = c[6] * x + (c[4] * p + c[5] * q);
    const Quad n1 = c[0] * p + c[2] * w;
    const Quad n2 = q + (c[1] * p + c[3] * w);
    if constexpr (kEdge) {
        const long long lo = t >= 2 * k && t - 2 * k < n ? -1 : 0;
        const long long hi = t >= 2 * k + 1 && t - 2 * k - 1 < n ? -1 : 0;
        const QuadMask live{lo, lo, hi, hi};
        s1 = live ? n1 : p;
        s2 = live ? n2 : q;
    } else {
        s1 = n1;
        s2 = n2;
    }
}

// Vector k's input at a step: its lower section takes what the section below made at the step before (the
// upper lanes of vector k - 1, or the new sample for vector 0), its upper section what its lower one made.
[[gnu::always_inline]] inline void quad_input(const Quad* y, const Quad& in, std::size_t k, Quad& x) noexcept {
    x = k == 0 ? __builtin_shuffle(in, y[0], QuadMask{0, 1, 4, 5})
               : __builtin_shuffle(y[k - 1], y[k], QuadMask{2, 3, 4, 5});
}

template <bool kEdge>
[[gnu::always_inline]] inline void quad_at(const double (*coef)[4], const Quad* y_before, const Quad& in, Quad& s1,
                                           Quad& s2, Quad& y, std::size_t t, std::size_t k, std::size_t n) noexcept {
    Quad x;
    quad_input(y_before, in, k, x);
    quad_step<kEdge>(coef, x, s1, s2, y, t, k, n);
}

// All vectors at one step, the highest first, so each reads its neighbour's output of the step before.
template <bool kEdge, std::size_t kFixed, std::size_t... K>
[[gnu::always_inline]] inline void fixed_step(const double (*coef)[7][4], Quad* s1, Quad* s2, Quad* y, const Quad& in,
                                              std::size_t t, std::size_t n, std::index_sequence<K...>) noexcept {
    ((quad_at<kEdge>(coef[kFixed - 1 - K], y, in, s1[kFixed - 1 - K], s2[kFixed - 1 - K], y[kFixed - 1 - K], t,
                     kFixed - 1 - K, n)),
     ...);
}

// The wavefront of kQuads vectors of a steady chain: vector k holds sections 2k (low lanes) and 2k + 1 (high
// lanes), and at step t works on samples t - 2k and t - 2k - 1. The states stay in registers; steps where some
// lane has no sample (the first and last 2 kQuads - 1 of a run) leave that lane's states alone.
template <std::size_t kQuads>
void run_steady(const double (*coef)[7][4], double (*s1_io)[4], double (*s2_io)[4], double* a, double* b,
                std::size_t n) noexcept {
    constexpr std::size_t v = kQuads;
    Quad s1[v], s2[v], y[v];
    for (std::size_t k = 0; k < v; ++k) {
        std::memcpy(&s1[k], s1_io[k], sizeof(Quad));
        std::memcpy(&s2[k], s2_io[k], sizeof(Quad));
        y[k] = Quad{};
    }
    const std::size_t lag = 2 * v - 1;  // the last section works on sample t - lag
    const auto step = [&](std::size_t t, auto edge) noexcept {
        const Quad in = t < n ? Quad{a[t], b[t], 0.0, 0.0} : Quad{};
        fixed_step<decltype(edge)::value, v>(coef, s1, s2, y, in, t, n, std::make_index_sequence<v>{});
        if (t >= lag) {
            a[t - lag] = y[v - 1][2];
            b[t - lag] = y[v - 1][3];
        }
    };
    const std::size_t steps = n + lag;
    std::size_t t = 0;
    for (; t < std::min(lag, steps); ++t) step(t, std::true_type{});
    for (; t < n; ++t) step(t, std::false_type{});
    for (; t < steps; ++t) step(t, std::true_type{});
    for (std::size_t k = 0; k < v; ++k) {
        std::memcpy(s1_io[k], &s1[k], sizeof(Quad));
        std::memcpy(s2_io[k], &s2[k], sizeof(Quad));
    }
}

#pragma GCC diagnostic pop

}  // namespace

void SteadyChain::load(const ChainBand* bands, std::size_t band_count) noexcept {
    std::size_t j = 0;
    for (std::size_t k = 0; k < band_count; ++k) {
        const ChainBand& cb = bands[k];
        for (std::size_t at = 0; at < cb.count && j < kMaxSectionsInChain; ++at, ++j) {
            const Section& s = cb.sections[at];
            double c[kCoefs];
            state_space(s, c);
            const std::size_t quad = j / 2, lane = 2 * (j % 2);
            for (std::size_t i = 0; i < kCoefs; ++i) coef_[quad][i][lane] = coef_[quad][i][lane + 1] = c[i];
            states_a_[j] = &cb.states_a[at];
            states_b_[j] = &cb.states_b[at];
            one_pole_[j] = s.one_pole;
            kept_a_[j] = cb.states_a[at].s2;
            kept_b_[j] = cb.states_b[at].s2;
            s1_[quad][lane] = cb.states_a[at].s1;
            s1_[quad][lane + 1] = cb.states_b[at].s1;
            s2_[quad][lane] = s.one_pole ? 0.0 : cb.states_a[at].s2;
            s2_[quad][lane + 1] = s.one_pole ? 0.0 : cb.states_b[at].s2;
        }
    }
    sections_ = j;
    quads_ = (j + 1) / 2;
    if (j % 2 == 1) {
        // The odd section out shares its vector with one that passes its input through and keeps no state.
        const std::size_t quad = j / 2;
        for (std::size_t i = 0; i < kCoefs; ++i) coef_[quad][i][2] = coef_[quad][i][3] = i == kD ? 1.0 : 0.0;
        s1_[quad][2] = s1_[quad][3] = s2_[quad][2] = s2_[quad][3] = 0.0;
    }
}

void SteadyChain::reload_states() noexcept {
    for (std::size_t j = 0; j < sections_; ++j) {
        const std::size_t quad = j / 2, lane = 2 * (j % 2);
        s1_[quad][lane] = states_a_[j]->s1;
        s1_[quad][lane + 1] = states_b_[j]->s1;
        s2_[quad][lane] = one_pole_[j] ? 0.0 : states_a_[j]->s2;
        s2_[quad][lane + 1] = one_pole_[j] ? 0.0 : states_b_[j]->s2;
        kept_a_[j] = states_a_[j]->s2;
        kept_b_[j] = states_b_[j]->s2;
    }
}

void SteadyChain::run(double* a, double* b, std::size_t n) noexcept {
    if (quads_ == 0 || n == 0) return;
    // In groups of at most three vectors, each over the whole run in turn: three keep their states in the
    // registers and have enough work per step to hide a step's latency; more would spill.
    const std::size_t groups = (quads_ + 2) / 3;
    std::size_t first = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t size = (quads_ - first) / (groups - g) + ((quads_ - first) % (groups - g) != 0 ? 1 : 0);
        switch (size) {
            case 1: run_steady<1>(coef_ + first, s1_ + first, s2_ + first, a, b, n); break;
            case 2: run_steady<2>(coef_ + first, s1_ + first, s2_ + first, a, b, n); break;
            default: run_steady<3>(coef_ + first, s1_ + first, s2_ + first, a, b, n); break;
        }
        first += size;
    }
}

void SteadyChain::store(double flush_below) const noexcept {
    const auto flushed = [flush_below](double v) noexcept { return std::abs(v) < flush_below ? 0.0 : v; };
    for (std::size_t j = 0; j < sections_; ++j) {
        const std::size_t quad = j / 2, lane = 2 * (j % 2);
        *states_a_[j] = {flushed(s1_[quad][lane]), flushed(one_pole_[j] ? kept_a_[j] : s2_[quad][lane])};
        *states_b_[j] = {flushed(s1_[quad][lane + 1]), flushed(one_pole_[j] ? kept_b_[j] : s2_[quad][lane + 1])};
    }
}

void run_chain(const ChainBand* bands, std::size_t band_count, double* xa, double* xb, std::size_t n) noexcept {
    constexpr std::size_t kMaxStages = kBands * kMaxSections;
    // A section as s' = A s + B x, y = C s + D x over its two state words (the one-pole section leaves its
    // second word alone); where it reads and writes; and for a band's last section the band's input and mix
    // to blend with (none when the band is fully in for the whole run).
    struct Stage {
        Pair a11, a12, a21, a22, b1, b2, c1, c2, d;
        const Pair* src;
        Pair* dst;
        const Pair* blend_in;
        const double* mix;
    };
    if (band_count == 0 || n == 0) return;
    // io[k]: band k's input (band k - 1's output); out: the last band's; work[k]: between band k's sections.
    Pair io[kBands][kMaxChainRun], work[kBands][kMaxChainRun], out[kMaxChainRun] = {};
    Stage stages[kMaxStages];
    Pair s1[kMaxStages], s2[kMaxStages];
    std::size_t count = 0;
    for (std::size_t k = 0; k < band_count; ++k) {
        const ChainBand& cb = bands[k];
        bool full = true;
        for (std::size_t i = 0; i < n; ++i) full = full && cb.mix[i] == 1.0;
        for (std::size_t j = 0; j < cb.count; ++j, ++count) {
            const Section& s = cb.sections[j];
            double a11, a12, a21, a22, b1, b2, c1, c2, d;
            if (s.one_pole) {
                const double g = s.k;
                a11 = 1.0 - 2.0 * g, a12 = 0.0, a21 = 0.0, a22 = 1.0, b1 = 2.0 * g, b2 = 0.0;
                c1 = (s.m2 - s.m0) * (1.0 - g), c2 = 0.0, d = s.m0 + (s.m2 - s.m0) * g;
            } else {
                a11 = 2.0 * s.a1 - 1.0, a12 = -2.0 * s.a2, b1 = 2.0 * s.a2;
                a21 = 2.0 * s.a2, a22 = 1.0 - 2.0 * s.a3, b2 = 2.0 * s.a3;
                c1 = s.m1 * s.a1 + s.m2 * s.a2, c2 = s.m2 * (1.0 - s.a3) - s.m1 * s.a2;
                d = s.m0 + s.m1 * s.a2 + s.m2 * s.a3;
            }
            const bool last = j + 1 == cb.count;
            stages[count] = {Pair{a11, a11}, Pair{a12, a12}, Pair{a21, a21}, Pair{a22, a22}, Pair{b1, b1},
                             Pair{b2, b2}, Pair{c1, c1}, Pair{c2, c2}, Pair{d, d}, j == 0 ? io[k] : work[k],
                             last ? (k + 1 < band_count ? io[k + 1] : out) : work[k], last && !full ? io[k] : nullptr,
                             cb.mix};
            s1[count] = Pair{cb.states_a[j].s1, cb.states_b[j].s1};
            s2[count] = Pair{cb.states_a[j].s2, cb.states_b[j].s2};
        }
    }
    for (std::size_t i = 0; i < n; ++i) io[0][i] = Pair{xa[i], xb[i]};
    // A wavefront: at step t section j works on sample t - j, which section j - 1 finished at the step before,
    // so the sections' recursions run side by side.
    for (std::size_t t = 0; t + 1 < n + count; ++t) {
        const std::size_t j_lo = t >= n ? t - n + 1 : 0;
        const std::size_t j_hi = std::min(t, count - 1);
        for (std::size_t j = j_lo; j <= j_hi; ++j) {
            const Stage& st = stages[j];
            const std::size_t i = t - j;
            const Pair v = st.src[i];
            const Pair p = s1[j], q = s2[j];
            Pair y = st.c1 * p + (st.c2 * q + st.d * v);
            s1[j] = st.a11 * p + (st.a12 * q + st.b1 * v);
            s2[j] = st.a21 * p + (st.a22 * q + st.b2 * v);
            if (st.blend_in) {
                const Pair x = st.blend_in[i];
                y = x + st.mix[i] * (y - x);
            }
            st.dst[i] = y;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        xa[i] = out[i][0];
        xb[i] = out[i][1];
    }
    std::size_t j = 0;
    for (std::size_t k = 0; k < band_count; ++k) {
        const ChainBand& cb = bands[k];
        for (std::size_t at = 0; at < cb.count; ++at, ++j) {
            cb.states_a[at] = {s1[j][0], s2[j][0]};
            cb.states_b[at] = {s1[j][1], s2[j][1]};
        }
    }
}

}  // namespace dsp::eq
