// Built with -ffp-contract=off: every multiply and add here is rounded on its own, in the order written.
#include "toskel/nam/activation.h"
#include "toskel/nam/lanes.h"

namespace toskel::nam {
namespace {

using simd::kNativeFloats;
using simd::Native;

// f over n values in place: whole vectors, then single floats.
template <class F>
inline void each(float* v, std::size_t n, F f) {
    // The bound is tested before each load, so no vector reaches past n; the remainder, fewer than
    // kNativeFloats values, goes through the same f as single floats.
    std::size_t i = 0;
    for (; i + kNativeFloats <= n; i += kNativeFloats) simd::store(v + i, f(simd::load<Native>(v + i)));
    for (; i < n; ++i) v[i] = f(v[i]);
}

}  // namespace

float rational_tanh(float x) noexcept { return lanes::tanh_r(x); }
float rational_sigmoid(float x) noexcept { return lanes::sigmoid_r(x); }

void Act::apply(Kind kind, float* v, std::size_t n) noexcept {
    // The kind is resolved once per call, not per value; the generic lambda lets f work on vectors
    // and on floats.
    lanes::with_activation(kind, [&](auto f) { each(v, n, f); });
}

// Only the first n values change. The gates in the second half must reach the sigmoid raw, so the
// activation is not run over all 2n.
void gated_activation(Act::Kind kind, float* v, std::size_t n) noexcept {
    Act::apply(kind, v, n);
    std::size_t j = 0;
    for (; j + kNativeFloats <= n; j += kNativeFloats)
        simd::store(v + j, simd::load<Native>(v + j) * lanes::sigmoid_r(simd::load<Native>(v + n + j)));
    for (; j < n; ++j) v[j] = v[j] * lanes::sigmoid_r(v[n + j]);
}

// The old c is read before it is overwritten, and h is computed from the new cell. With all gate
// sums 0 and c = 1, the cell becomes 0.5 x 0 + 0.5 x 1 = 0.5 and h about 0.5 x 0.462 = 0.231.
void lstm_cell_update(const float* gates, float* c, float* h, std::size_t n) noexcept {
    using lanes::sigmoid_r;
    using lanes::tanh_r;
    const float* gi = gates;
    const float* gf = gates + n;
    const float* gg = gates + 2 * n;
    const float* go = gates + 3 * n;
    std::size_t j = 0;
    for (; j + kNativeFloats <= n; j += kNativeFloats) {
        auto at = [&](const float* p) { return simd::load<Native>(p + j); };
        const Native cell = sigmoid_r(at(gi)) * tanh_r(at(gg)) + sigmoid_r(at(gf)) * at(c);
        simd::store(c + j, cell);
        simd::store(h + j, sigmoid_r(at(go)) * tanh_r(cell));
    }
    for (; j < n; ++j) {
        const float cell = sigmoid_r(gi[j]) * tanh_r(gg[j]) + sigmoid_r(gf[j]) * c[j];
        c[j] = cell;
        h[j] = sigmoid_r(go[j]) * tanh_r(cell);
    }
}

}  // namespace toskel::nam
