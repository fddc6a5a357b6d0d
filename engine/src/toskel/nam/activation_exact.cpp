// Built with -ffp-contract=off: every multiply and add here is rounded on its own, in the order written.
// Each function is written once for a lane type that is either a float or a vector of the target's width;
// the vector forms compute every arm of a selection and then pick, so they give the scalar forms' bits.
#include "toskel/nam/activation.h"

#include <immintrin.h>

#include <cstring>

// The vector types never cross a call boundary, so the ABI note about passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace toskel::nam {
namespace {

#if defined(__AVX512F__)
constexpr std::size_t kWidth = 16;
#elif defined(__AVX__)
constexpr std::size_t kWidth = 8;
#else
constexpr std::size_t kWidth = 4;
#endif
typedef float Lanes __attribute__((vector_size(kWidth * sizeof(float))));

template <class T>
inline T splat(float x) {
    if constexpr (sizeof(T) == sizeof(float))
        return x;
    else
        return T{} + x;
}

// a > b ? a : b and a < b ? a : b, which give b when either is NaN: the x86 max and min instructions do
// exactly this, in one step.
inline float max_of(float a, float b) { return a > b ? a : b; }
inline float min_of(float a, float b) { return a < b ? a : b; }
#if defined(__AVX512F__)
inline Lanes max_of(Lanes a, Lanes b) { return _mm512_max_ps(a, b); }
inline Lanes min_of(Lanes a, Lanes b) { return _mm512_min_ps(a, b); }
#elif defined(__AVX__)
inline Lanes max_of(Lanes a, Lanes b) { return _mm256_max_ps(a, b); }
inline Lanes min_of(Lanes a, Lanes b) { return _mm256_min_ps(a, b); }
#else
inline Lanes max_of(Lanes a, Lanes b) { return _mm_max_ps(a, b); }
inline Lanes min_of(Lanes a, Lanes b) { return _mm_min_ps(a, b); }
#endif

// v below lo gives lo, above hi gives hi; a NaN passes through.
template <class T>
inline T clamp(T v, float lo, float hi) {
    return min_of(splat<T>(hi), max_of(splat<T>(lo), v));
}

// The float nearest to 4.97, just below where the rational form would pass 1.
constexpr float kTanhBound = 4.97f;

template <class T>
inline T tanh_r(T v) {
    v = clamp(v, -kTanhBound, kTanhBound);
    const T u = v * v;
    const T num = v * (((u + 378.0f) * u + 17325.0f) * u + 135135.0f);
    const T den = ((28.0f * u + 3150.0f) * u + 62370.0f) * u + 135135.0f;
    return clamp(num / den, -1.0f, 1.0f);
}

template <class T>
inline T sigmoid_r(T v) {
    return 0.5f * tanh_r(0.5f * v) + 0.5f;
}

template <class T>
inline T hardtanh(T v) {
    return clamp(v, -1.0f, 1.0f);
}

// NaN gives 0.
template <class T>
inline T relu(T v) {
    return max_of(v, splat<T>(0.0f));
}

template <class T>
inline T leaky_line(T v) {
    const T below = 0.01f * v;
    return v > 0.0f ? v : below;
}

template <class T>
inline T silu(T v) {
    return v * sigmoid_r(v);
}

template <class T>
inline T leaky_clamp(T v) {
    const T above = 1.0f + 0.01f * (v - 1.0f);
    const T below = -1.0f + 0.01f * (v + 1.0f);
    const T r = v > 1.0f ? above : v;
    return v < -1.0f ? below : r;
}

template <class T>
inline T load(const float* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(float* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// f over n values in place: whole vectors, then single floats.
template <class F>
inline void each(float* v, std::size_t n, F f) {
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) store(v + i, f(load<Lanes>(v + i)));
    for (; i < n; ++i) v[i] = f(v[i]);
}

}  // namespace

float rational_tanh(float x) noexcept { return tanh_r(x); }
float rational_sigmoid(float x) noexcept { return sigmoid_r(x); }

void Act::apply(Kind kind, float* v, std::size_t n) noexcept {
    switch (kind) {
    case tanh: each(v, n, [](auto x) { return tanh_r(x); }); break;
    case hardtanh: each(v, n, [](auto x) { return toskel::nam::hardtanh(x); }); break;
    case relu: each(v, n, [](auto x) { return toskel::nam::relu(x); }); break;
    case leaky_relu: each(v, n, [](auto x) { return leaky_line(x); }); break;
    case sigmoid: each(v, n, [](auto x) { return sigmoid_r(x); }); break;
    case silu: each(v, n, [](auto x) { return toskel::nam::silu(x); }); break;
    case leaky_hardtanh: each(v, n, [](auto x) { return leaky_clamp(x); }); break;
    }
}

void gated_activation(Act::Kind kind, float* v, std::size_t n) noexcept {
    Act::apply(kind, v, n);
    std::size_t j = 0;
    for (; j + kWidth <= n; j += kWidth)
        store(v + j, load<Lanes>(v + j) * sigmoid_r(load<Lanes>(v + n + j)));
    for (; j < n; ++j) v[j] = v[j] * sigmoid_r(v[n + j]);
}

void lstm_cell_update(const float* gates, float* c, float* h, std::size_t n) noexcept {
    const float* gi = gates;
    const float* gf = gates + n;
    const float* gg = gates + 2 * n;
    const float* go = gates + 3 * n;
    auto step = [](auto i, auto f, auto g, auto o, auto cell, auto& c_out, auto& h_out) {
        c_out = sigmoid_r(i) * tanh_r(g) + sigmoid_r(f) * cell;
        h_out = sigmoid_r(o) * tanh_r(c_out);
    };
    std::size_t j = 0;
    for (; j + kWidth <= n; j += kWidth) {
        Lanes cv, hv;
        step(load<Lanes>(gi + j), load<Lanes>(gf + j), load<Lanes>(gg + j), load<Lanes>(go + j), load<Lanes>(c + j),
             cv, hv);
        store(c + j, cv);
        store(h + j, hv);
    }
    for (; j < n; ++j) step(gi[j], gf[j], gg[j], go[j], c[j], c[j], h[j]);
}

}  // namespace toskel::nam
