// Test helpers for wavetables, computed directly from the definitions rather than through the transforms under
// test: the cycle of a spectrum, the harmonics of a stored row, and shape comparisons.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/nimb/tables.h"

namespace korvane_test {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// x(θ) = sum over k of Re X[k] cos kθ - Im X[k] sin kθ at θ = 2πn / samples.
inline std::vector<double> cycle_of(std::span<const dsp::nimb::tables::Bin> x, std::size_t samples = 2048) {
    std::vector<double> out(samples, 0.0);
    for (std::size_t k = 1; k < x.size(); ++k) {
        if (x[k] == dsp::nimb::tables::Bin(0.0f, 0.0f)) continue;
        for (std::size_t n = 0; n < samples; ++n) {
            const double th = kTwoPi * double(k * n % samples) / double(samples);
            out[n] += x[k].real() * std::cos(th) - x[k].imag() * std::sin(th);
        }
    }
    return out;
}

// Harmonic k of a cycle of samples, in the spectrum convention: a sine of amplitude A gives (0, -A).
inline std::complex<double> harmonic(std::span<const float> cycle, std::size_t k) {
    std::complex<double> acc = 0.0;
    const std::size_t n = cycle.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double th = kTwoPi * double(k * i % n) / double(n);
        acc += double(cycle[i]) * std::complex<double>(std::cos(th), -std::sin(th));
    }
    return acc * (2.0 / double(n));
}

// Energy of the harmonics of a cycle, per harmonic (index k = harmonic k, 1 .. n/2 - 1).
inline std::vector<double> harmonic_energy(std::span<const float> cycle) {
    std::vector<double> e(cycle.size() / 2, 0.0);
    for (std::size_t k = 1; k < e.size(); ++k) e[k] = std::norm(harmonic(cycle, k));
    return e;
}

// Pearson correlation of two equally long sequences.
template <typename A, typename B>
double correlation(const A& a, const B& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// The share of a spectrum's energy that lies outside harmonic 1: 0 for a pure sine or cosine.
inline double share_beyond_fundamental(std::span<const dsp::nimb::tables::Bin> x) {
    double all = 0.0;
    for (std::size_t k = 1; k < x.size(); ++k) all += std::norm(x[k]);
    return all > 0.0 ? (all - std::norm(x[1])) / all : 0.0;
}

// The stored cycle of one row, without its guard sample.
inline std::span<const float> row_cycle(const dsp::nimb::tables::Table& table, std::size_t level, std::size_t frame) {
    return {table.row(level, frame), dsp::nimb::tables::kCycle};
}

}  // namespace korvane_test
