// The notations the wavetable builders and recipes share: partials, resonance peaks, the smooth step, the
// partial-noise hash and the vowel formants. Depends on dsp/nimb/tables.h.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "dsp/nimb/tables.h"

namespace dsp::nimb::tables {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Adds A sin(kθ + φ): a partial at or beyond the end of the bins is dropped, as is any harmonic below 1.
inline void add_partial(std::span<Bin> bins, long long k, double amp, double phase) noexcept {
    if (k < 1 || k >= static_cast<long long>(bins.size())) return;
    bins[static_cast<std::size_t>(k)] +=
        Bin(static_cast<float>(amp * std::sin(phase)), static_cast<float>(-amp * std::cos(phase)));
}

// Adds A sin kθ.
inline void add_partial(std::span<Bin> bins, long long k, double amp) noexcept {
    if (k < 1 || k >= static_cast<long long>(bins.size())) return;
    bins[static_cast<std::size_t>(k)] += Bin(0.0f, static_cast<float>(-amp));
}

// A resonance peak of centre c and width w.
inline double peak(double x, double c, double w) noexcept {
    const double d = (x - c) / w;
    return 1.0 / (1.0 + d * d);
}

inline double smooth(double f) noexcept { return f * f * (3.0 - 2.0 * f); }

// Nearest whole number, halves away from zero.
inline double round_half_away(double x) noexcept { return std::round(x); }

inline double frac(double x) noexcept { return x - std::trunc(x); }

// x modulo m taken into [0, m).
inline double wrap_into(double x, double m) noexcept {
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    if (r >= m) r = 0;
    return r;
}

// The partial-noise function: a value in [0, 1) from n, with 32-bit wrapping arithmetic.
constexpr float hash01(std::uint32_t n) noexcept {
    std::uint32_t x = (n * 0x9e3779b9u) ^ 0x85ebca6bu;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    x *= 0x297a2d39u;
    x ^= x >> 15;
    return static_cast<float>(x >> 8) / 16777216.0f;
}

// Formants F1, F2, F3 in Hz of the vowels a, e, i, o, u.
struct Formants {
    double f1, f2, f3;
};
inline constexpr std::array<Formants, 5> kVowels = {{
    {730, 1090, 2440},  // a
    {530, 1840, 2480},  // e
    {270, 2290, 3010},  // i
    {570, 840, 2410},   // o
    {300, 870, 2240},   // u
}};

inline Formants mix(const Formants& a, const Formants& b, double x) noexcept {
    return {a.f1 + x * (b.f1 - a.f1), a.f2 + x * (b.f2 - a.f2), a.f3 + x * (b.f3 - a.f3)};
}

// The three-formant response at frequency f with widths F / divisor, the second and third formants weighted.
inline double formant_response(double f, const Formants& F, double divisor, double g2, double g3) noexcept {
    return peak(f, F.f1, F.f1 / divisor) + g2 * peak(f, F.f2, F.f2 / divisor) + g3 * peak(f, F.f3, F.f3 / divisor);
}

}  // namespace dsp::nimb::tables
