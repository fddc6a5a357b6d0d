// Compiled with fused multiply-adds: the chain runs each section in its state-space form, whose multiply-adds
// are meant to fuse (the numbers then differ from the exact section steps in the last bits of a double).
#include <algorithm>

#include "dsp/eq/design.h"

namespace dsp::eq {
namespace {

typedef double Pair __attribute__((vector_size(16)));

}  // namespace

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
