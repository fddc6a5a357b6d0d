// The activation formulas, written once for a lane type that is a float or a native vector: every arm of a
// selection is computed and then picked, so vector and scalar forms give the same bits. Include only from
// *_exact.cpp files (built without fused multiply-adds): the formulas fix each multiply and add.
// Everything sits in an unnamed namespace so no body is shared with files built under other flags.
// Depends on the standard library, the compiler's vector extensions and the x86 intrinsics.
#pragma once

#include <immintrin.h>

#include "toskel/nam/simd.h"

namespace toskel::nam::lanes {
namespace {

using simd::Native;
using simd::V4;
using simd::V8;

template <class T>
[[gnu::always_inline]] inline T splat(float x) {
    if constexpr (sizeof(T) == sizeof(float))
        return x;
    else
        return T{} + x;
}

// a > b ? a : b and a < b ? a : b, which give b when either is NaN: the x86 max and min instructions do
// exactly this, in one step.
[[gnu::always_inline]] inline float max_of(float a, float b) { return a > b ? a : b; }
[[gnu::always_inline]] inline float min_of(float a, float b) { return a < b ? a : b; }
[[gnu::always_inline]] inline V4 max_of(V4 a, V4 b) { return _mm_max_ps(a, b); }
[[gnu::always_inline]] inline V4 min_of(V4 a, V4 b) { return _mm_min_ps(a, b); }
#if defined(TOSKEL_NAM_HAS_AVX)
[[gnu::always_inline]] inline V8 max_of(V8 a, V8 b) { return _mm256_max_ps(a, b); }
[[gnu::always_inline]] inline V8 min_of(V8 a, V8 b) { return _mm256_min_ps(a, b); }
#endif
#if defined(TOSKEL_NAM_HAS_AVX512)
// The masked forms with every lane set: the plain ones start from an undefined vector, which GCC 12 then
// reports as maybe used uninitialised.
[[gnu::always_inline]] inline simd::V16 max_of(simd::V16 a, simd::V16 b) {
    return _mm512_mask_max_ps(a, static_cast<__mmask16>(0xffff), a, b);
}
[[gnu::always_inline]] inline simd::V16 min_of(simd::V16 a, simd::V16 b) {
    return _mm512_mask_min_ps(a, static_cast<__mmask16>(0xffff), a, b);
}
#endif

// v below lo gives lo, above hi gives hi; a NaN passes through.
template <class T>
[[gnu::always_inline]] inline T clamp(T v, float lo, float hi) {
    return min_of(splat<T>(hi), max_of(splat<T>(lo), v));
}

// The float nearest to 4.97, just below where the rational form would pass 1.
constexpr float kTanhBound = 4.97f;

// The square of the bound, as the float product gives it.
constexpr float kTanhBoundSquared = kTanhBound * kTanhBound;

// Two rearrangements that give the same bits in less time: the square of the clamped value is the smaller of
// the square and the bound's square (rounding keeps order; a NaN stays NaN), so it need not wait for the
// clamp; and the final clamp to [-1, 1] never acts on a number (every float in [0, 4.97] was checked: the
// largest result is 0.99999952, and the form is odd), so it is left out.
template <class T>
[[gnu::always_inline]] inline T tanh_r(T v) {
    const T u = min_of(splat<T>(kTanhBoundSquared), v * v);
    const T vc = clamp(v, -kTanhBound, kTanhBound);
    const T num = vc * (((u + 378.0f) * u + 17325.0f) * u + 135135.0f);
    const T den = ((28.0f * u + 3150.0f) * u + 62370.0f) * u + 135135.0f;
    return num / den;
}

template <class T>
[[gnu::always_inline]] inline T sigmoid_r(T v) {
    return 0.5f * tanh_r(0.5f * v) + 0.5f;
}

template <class T>
[[gnu::always_inline]] inline T hardtanh(T v) {
    return clamp(v, -1.0f, 1.0f);
}

// NaN gives 0.
template <class T>
[[gnu::always_inline]] inline T relu(T v) {
    return max_of(v, splat<T>(0.0f));
}

template <class T>
[[gnu::always_inline]] inline T leaky_relu(T v) {
    const T below = 0.01f * v;
    return v > 0.0f ? v : below;
}

template <class T>
[[gnu::always_inline]] inline T silu(T v) {
    return v * sigmoid_r(v);
}

template <class T>
[[gnu::always_inline]] inline T leaky_hardtanh(T v) {
    const T above = 1.0f + 0.01f * (v - 1.0f);
    const T below = -1.0f + 0.01f * (v + 1.0f);
    const T r = v > 1.0f ? above : v;
    return v < -1.0f ? below : r;
}

// Calls f with the lane function of an activation kind (0..6, as Act numbers them).
template <class F>
[[gnu::always_inline]] inline void with_activation(int kind, F f) {
    switch (kind) {
    case 0: f([](auto v) { return tanh_r(v); }); break;
    case 1: f([](auto v) { return hardtanh(v); }); break;
    case 2: f([](auto v) { return relu(v); }); break;
    case 3: f([](auto v) { return leaky_relu(v); }); break;
    case 4: f([](auto v) { return sigmoid_r(v); }); break;
    case 5: f([](auto v) { return silu(v); }); break;
    case 6: f([](auto v) { return leaky_hardtanh(v); }); break;
    default: break;
    }
}

}  // namespace
}  // namespace toskel::nam::lanes
