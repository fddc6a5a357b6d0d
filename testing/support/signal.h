// Test signals and the measurements tests read off rendered audio: seeded noise, peak and RMS levels over a whole
// buffer or a stretch of it, decibel conversions and the amplitude of one frequency.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace korvane_test {

// Uniform white noise in [-amp, amp], the same for the same seed.
inline std::vector<float> noise(std::size_t n, float amp, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// The largest magnitude; 0 for no samples.
inline float peak(std::span<const float> x) {
    float m = 0.0f;
    for (float v : x) m = std::max(m, std::abs(v));
    return m;
}
// Over frames [from, end).
inline float peak(std::span<const float> x, std::size_t from) { return peak(x.subspan(from)); }
// Over frames [from, to).
inline float peak(std::span<const float> x, std::size_t from, std::size_t to) { return peak(x.subspan(from, to - from)); }

// The root mean square, in double precision; 0 for no samples.
inline double rms(std::span<const float> x) {
    double s = 0.0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / double(x.size()));
}
// Over frames [from, end).
inline double rms(std::span<const float> x, std::size_t from) { return rms(x.subspan(from)); }
// Over frames [from, to).
inline double rms(std::span<const float> x, std::size_t from, std::size_t to) { return rms(x.subspan(from, to - from)); }

// The largest second difference |x[i] - 2 x[i-1] + x[i-2]| over frames [from, to) (from at least 2): a smooth
// signal bends little (a sine of amplitude a at w radians a frame: a w^2), a click or a dropout by its jump.
inline float largest_bend(std::span<const float> x, std::size_t from, std::size_t to) {
    float most = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 2); i < to && i < x.size(); ++i) {
        most = std::max(most, std::abs(x[i] - 2.0f * x[i - 1] + x[i - 2]));
    }
    return most;
}

// An amplitude ratio in dB (minus infinity for 0).
inline double db(double ratio) { return 20.0 * std::log10(ratio); }
// The same, floored at -240 dB so that silence compares as a number.
inline double db_floored(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// A level in dB as an amplitude ratio, in the precision it is given in.
inline float db_to_lin(float db) { return std::pow(10.0f, db / 20.0f); }
inline double db_to_lin(double db) { return std::pow(10.0, db / 20.0); }

// The amplitude of the component at hz: a single-bin DFT over the whole span, rectangular window (exact for a
// whole number of cycles).
inline double amplitude_at(std::span<const float> x, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * double(i) / rate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / double(x.size());
}

// The amplitude of the component at hz through a Hann window over the whole span, scaled so that a full-length
// sine of amplitude a reads a.
inline double hann_amplitude(std::span<const float> x, double hz, double rate = 48000.0) {
    double re = 0.0, im = 0.0, wsum = 0.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        const double ph = 2.0 * std::numbers::pi * hz * double(i) / rate;
        re += w * x[i] * std::cos(ph);
        im -= w * x[i] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::hypot(re, im) / wsum;
}

}  // namespace korvane_test
