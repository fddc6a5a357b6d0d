// Polynomial stand-ins for the sines, tangents and powers of two that turn a moving control value into a
// filter coefficient or a pitch every sample. Inline and free of branches and table look-ups, so a loop over a
// block of them vectorises; each stays within 1e-6 relative of the exact function over its stated range
// (checked against the C library by the engine tests). Depends on the standard library.
#pragma once

#include <bit>
#include <cstdint>

// The vector forms below never cross a call boundary (everything here inlines, also where templates are
// instantiated), so the ABI note on passing 32-byte vectors in a build without AVX is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace dsp::approx {

inline constexpr double kPi = 3.14159265358979323846;

// sin(x) for x in [-pi/2, pi/2]. The Taylor series to x^11 in float (within 6e-8 of sin there, plus
// rounding), to x^17 in double (within 1e-13).
// The float series on x, for a float or a vector of floats.
template <class T>
[[gnu::always_inline]] inline T sin_half_pi_series(T x) noexcept {
    const T x2 = x * x;
    T p = x2 * -2.5052108e-8f + 2.7557319e-6f;
    p = p * x2 - 1.9841270e-4f;
    p = p * x2 + 8.3333333e-3f;
    p = p * x2 - 1.6666667e-1f;
    return x + x * x2 * p;
}
[[gnu::always_inline]] inline float sin_half_pi(float x) noexcept { return sin_half_pi_series(x); }
[[gnu::always_inline]] inline double sin_half_pi(double x) noexcept {
    const double x2 = x * x;
    double p = 2.8114572543455206e-15;
    p = p * x2 - 7.6471637318198165e-13;
    p = p * x2 + 1.6059043836821613e-10;
    p = p * x2 - 2.5052108385441720e-8;
    p = p * x2 + 2.7557319223985893e-6;
    p = p * x2 - 1.9841269841269841e-4;
    p = p * x2 + 8.3333333333333333e-3;
    p = p * x2 - 1.6666666666666667e-1;
    return x + x * x2 * p;
}

// sin(2 pi t) for any t of magnitude below 2^22 turns, after taking the whole turns away.
[[gnu::always_inline]] inline float sin_turns(float t) noexcept {
    // t - round(t) in [-0.5, 0.5]; folded onto [-0.25, 0.25] by sin(pi - x) = sin(x).
    const float u = t - __builtin_floorf(t + 0.5f);
    const float folded = (u > 0.0f ? 0.5f : -0.5f) - u;
    const float v = __builtin_fabsf(u) > 0.25f ? folded : u;  // both computed: a select, no branch
    return sin_half_pi(float(2.0 * kPi) * v);
}

// tan(x) for x in [0, 0.49 pi] in double: sin x / cos x, the cosine taken as sin(pi/2 - x) so that it keeps
// its relative precision where the tangent grows large.
[[gnu::always_inline]] inline double tan_below_half_pi(double x) noexcept {
    return sin_half_pi(x) / sin_half_pi(0.5 * kPi - x);
}

// tan(x) for x in [-pi/4, pi/4] in float.
[[gnu::always_inline]] inline float tan_quarter_pi(float x) noexcept {
    const float c = float(0.5 * kPi) - __builtin_fabsf(x);
    return sin_half_pi(x) / sin_half_pi(c);
}

// 2^x for x in [-126, 126] in float: 2^round(x) from the exponent bits times 2^f, |f| <= 1/2, from the
// series of e^(f ln 2) to the seventh power (within 6e-9 relative, plus rounding).
// 2^f for |f| <= 1/2 (the series part of exp2), for a float or a vector of floats.
template <class T>
[[gnu::always_inline]] inline T exp2_series(T f_in) noexcept {
    const T f = f_in * 0.69314718f;
    T p = f * 1.9841270e-4f + 1.3888889e-3f;
    p = p * f + 8.3333333e-3f;
    p = p * f + 4.1666667e-2f;
    p = p * f + 1.6666667e-1f;
    p = p * f + 0.5f;
    p = p * f + 1.0f;
    return p * f + 1.0f;
}
[[gnu::always_inline]] inline float exp2(float x) noexcept {
    const float whole = __builtin_floorf(x + 0.5f);
    const auto bits = std::uint32_t(std::int32_t(whole) + 127) << 23;
    return exp2_series(x - whole) * std::bit_cast<float>(bits);
}

// Eight floats at once (GCC vector extensions: AVX where the build targets it, plain code elsewhere), for loops
// that make a block of coefficients. The same series as the scalar forms above.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Floats8 floor(Floats8 x) noexcept {  // |x| below 2^31
    const Floats8 t = __builtin_convertvector(__builtin_convertvector(x, Ints8), Floats8);
    return t - Floats8(Ints8(t > x) & Ints8(Floats8{} + 1.0f));
}
[[gnu::always_inline]] inline Floats8 abs(Floats8 x) noexcept { return Floats8(Ints8(x) & 0x7fffffff); }

[[gnu::always_inline]] inline Floats8 sin_turns(Floats8 t) noexcept {
    const Floats8 u = t - floor(t + 0.5f);
    const Floats8 half = u > 0.0f ? Floats8{} + 0.5f : Floats8{} - 0.5f;
    const Floats8 v = abs(u) > 0.25f ? half - u : u;
    return sin_half_pi_series(float(2.0 * kPi) * v);
}
[[gnu::always_inline]] inline Floats8 tan_quarter_pi(Floats8 x) noexcept {
    return sin_half_pi_series(x) / sin_half_pi_series(float(0.5 * kPi) - abs(x));
}
[[gnu::always_inline]] inline Floats8 exp2(Floats8 x) noexcept {  // x in [-126, 126]
    const Floats8 whole = floor(x + 0.5f);
    const Ints8 bits = (__builtin_convertvector(whole, Ints8) + 127) << 23;
    return exp2_series(x - whole) * Floats8(bits);
}
[[gnu::always_inline]] inline Floats8 max(Floats8 a, Floats8 b) noexcept { return a < b ? b : a; }  // std::max

// 2^x for x in [-1022, 1023] in double: the same split, the series to the eleventh power (within 1e-14
// relative). Rounded to float it gives the float 2^x of a correctly rounded exp2f but for the rare x whose power
// lies within that error of a rounding boundary.
[[gnu::always_inline]] inline double exp2(double x) noexcept {
    const double whole = __builtin_floor(x + 0.5);
    const double f = (x - whole) * 0.6931471805599453;
    double p = 2.5052108385441720e-8;
    p = p * f + 2.7557319223985893e-7;
    p = p * f + 2.7557319223985891e-6;
    p = p * f + 2.4801587301587302e-5;
    p = p * f + 1.9841269841269841e-4;
    p = p * f + 1.3888888888888889e-3;
    p = p * f + 8.3333333333333333e-3;
    p = p * f + 4.1666666666666667e-2;
    p = p * f + 1.6666666666666667e-1;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;
    const auto bits = std::uint64_t(std::int64_t(whole) + 1023) << 52;
    return p * std::bit_cast<double>(bits);
}

}  // namespace dsp::approx
