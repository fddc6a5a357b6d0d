#include "dsp/loop_tail.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace dsp::loop_tail {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();

double magnitude(const Biquad& s, double w) noexcept {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num) / std::abs(den);
}

}  // namespace

double repeats(double loop_s, double gain, double start) noexcept {
    const double g = std::abs(gain);
    if (!(g < 1.0)) return kEndless;
    const double peak = std::max(start, 0.0) / (1.0 - g);
    if (peak <= kSilent) return 0.0;
    if (g < 1e-9) return loop_s;
    return loop_s * (1.0 + std::log(peak / kSilent) / -std::log(g));
}

double poles_ring_samples(double radius, unsigned count, double from) noexcept {
    const double r = std::abs(radius);
    if (!(r < 1.0)) return kEndless;
    if (r == 0.0) return double(count);
    const double per_sample = -std::log(r);
    const double drop = std::log(std::max(from, kSilent) / kSilent);
    const double k = count > 0 ? double(count - 1) : 0.0;
    double log_factorial = 0.0;  // (lgamma writes a global)
    for (unsigned i = 2; i < count; ++i) log_factorial += std::log(double(i));
    double n = drop / per_sample;
    // n = (drop + k ln(n + k) - ln k!) / -ln r: a few rounds from below settle it.
    for (int i = 0; i < 8; ++i) {
        n = std::max((drop + k * std::log(n + k + 1.0) - log_factorial) / per_sample, 0.0);
    }
    return n;
}

double peak_gain(const Biquad& section) noexcept {
    constexpr int kSteps = 2048;
    double best = std::max(magnitude(section, 0.0), magnitude(section, std::numbers::pi));
    int at = 0;
    for (int k = 1; k < kSteps; ++k) {
        const double m = magnitude(section, std::numbers::pi * double(k) / kSteps);
        if (m > best) {
            best = m;
            at = k;
        }
    }
    if (at > 0) {
        // A narrow peak between two grid points: a golden-section search in the cell around the best point.
        double lo = std::numbers::pi * double(at - 1) / kSteps, hi = std::numbers::pi * double(at + 1) / kSteps;
        for (int i = 0; i < 60; ++i) {
            const double a = hi - (hi - lo) * 0.6180339887498949, b = lo + (hi - lo) * 0.6180339887498949;
            if (magnitude(section, a) > magnitude(section, b)) {
                hi = b;
            } else {
                lo = a;
            }
        }
        best = std::max(best, magnitude(section, 0.5 * (lo + hi)));
    }
    return best;
}

double ring_seconds(const Biquad& section, double sample_rate, double from) noexcept {
    const double a1 = section.a1, a2 = section.a2;
    if (a1 == 0.0 && a2 == 0.0) return 0.0;
    const double disc = a1 * a1 - 4.0 * a2;
    double radius;
    bool doubled;
    if (disc < 0.0) {
        radius = std::sqrt(a2);
        doubled = false;
    } else {
        const double root = std::sqrt(disc);
        const double p = std::abs(-a1 + root) / 2.0, q = std::abs(-a1 - root) / 2.0;
        radius = std::max(p, q);
        // Two real poles close together decay like one double pole.
        doubled = std::abs(p - q) < 0.5 * (1.0 - radius);
    }
    // The zeros can lift the response above the poles' envelope by up to the sum of the numerator's sizes.
    const double lift = 1.0 + std::abs(section.b0) + std::abs(section.b1) + std::abs(section.b2);
    return poles_ring_samples(radius, doubled ? 2u : 1u, std::max(from, kSilent) * lift) / sample_rate;
}

double gain_at_growth(const Biquad& section, double sample_rate, double sigma) noexcept {
    const double z1 = std::exp(-sigma / sample_rate);  // 1 / z
    const double num = double(section.b0) + double(section.b1) * z1 + double(section.b2) * z1 * z1;
    const double den = 1.0 + double(section.a1) * z1 + double(section.a2) * z1 * z1;
    return std::abs(num / den);
}

}  // namespace dsp::loop_tail
