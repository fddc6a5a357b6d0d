// Sung-vowel test signals for the vocal processors and the measurement of their pitch: a vowel made by additive
// synthesis (every harmonic of a gliding fundamental weighted by a formant envelope), and the fundamental of a
// stretch found by normalised autocorrelation with parabolic refinement.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

namespace korvane_test {

struct Formant {
    double hz;
    double bandwidth;
    double gain;
};

// An /a/-like vowel.
inline const std::vector<Formant>& vowel_a() {
    static const std::vector<Formant> f = {{700, 130, 1.0}, {1150, 150, 0.6}, {2600, 200, 0.25}, {3100, 250, 0.15}};
    return f;
}

// The envelope's gain at hz: resonances over a small floor.
inline double envelope(const std::vector<Formant>& formants, double hz) {
    double g = 0.02;
    for (const Formant& f : formants) {
        const double x = (hz - f.hz) / (0.5 * f.bandwidth);
        g += f.gain / std::sqrt(1.0 + x * x);
    }
    return g;
}

// A vowel whose fundamental at time t (seconds) is hz(t), peak-normalised to amp, with 20 ms fades at both ends.
inline std::vector<float> vowel(double rate, double seconds, const std::function<double(double)>& hz,
                                const std::vector<Formant>& formants = vowel_a(), float amp = 0.5f) {
    const auto n = std::size_t(seconds * rate);
    std::vector<float> x(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double f0 = hz(t);
        double s = 0.0;
        for (int k = 1; k * f0 < std::min(5000.0, 0.45 * rate); ++k) s += envelope(formants, k * f0) * std::sin(k * phase);
        x[i] = float(s);
        phase += 2.0 * std::numbers::pi * f0 / rate;
        if (phase > 2.0 * std::numbers::pi * 1e6) phase -= 2.0 * std::numbers::pi * 1e6;
    }
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::abs(v));
    const std::size_t fade = std::size_t(0.02 * rate);
    for (std::size_t i = 0; i < n; ++i) {
        float g = amp / std::max(peak, 1e-9f);
        if (i < fade) g *= float(i) / float(fade);
        if (n - i < fade) g *= float(n - i) / float(fade);
        x[i] *= g;
    }
    return x;
}

// A steady vowel at hz, cents_off away from it.
inline std::vector<float> steady_vowel(double rate, double seconds, double hz, double cents_off = 0.0) {
    const double f = hz * std::exp2(cents_off / 1200.0);
    return vowel(rate, seconds, [f](double) { return f; });
}

// The fundamental of x (Hz) searched between lo_hz and hi_hz: the lag of the highest normalised autocorrelation
// over the stretch, refined by a parabola. 0 when the stretch is too short or silent.
inline double fundamental(std::span<const float> x, double rate, double lo_hz, double hi_hz) {
    const auto max_lag = std::size_t(std::ceil(rate / lo_hz)) + 1;
    const auto min_lag = std::max<std::size_t>(std::size_t(std::floor(rate / hi_hz)), 2);
    if (x.size() < 2 * max_lag + 2) return 0.0;
    const std::size_t w = x.size() - max_lag - 1;
    std::vector<double> r(max_lag + 2, 0.0);
    for (std::size_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = 0; i < w; ++i) {
            xy += double(x[i]) * x[i + lag];
            xx += double(x[i]) * x[i];
            yy += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = xx + yy > 0.0 ? 2.0 * xy / (xx + yy) : 0.0;
    }
    std::size_t best = min_lag;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        if (r[lag] > r[best]) best = lag;
    }
    if (r[best] <= 0.0) return 0.0;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double q = a - 2.0 * b + c;
    const double d = std::abs(q) > 1e-12 ? std::clamp(0.5 * (a - c) / q, -0.5, 0.5) : 0.0;
    return rate / (double(best) + d);
}

inline double cents(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

}  // namespace korvane_test
