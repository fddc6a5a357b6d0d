#include "dsp/loop_tail.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp::loop_tail {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();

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

double peak_gain(const Coefficients& section) noexcept {
    // |H|^2 is N(s) / D(s), both quadratic in s = 1 - cos w (0 to 2), written so that a section cornered near
    // 0 Hz (whose coefficients sum to almost nothing) keeps its digits:
    // |b0 + b1 z^-1 + b2 z^-2|^2 = S^2 - 2 (S (b0 + b2) - (b0 - b2)^2) s + 4 b0 b2 s^2, S = b0 + b1 + b2.
    // Its extremes inside (0, 2) are the roots of N'D - ND' = (p2 q1 - p1 q2) s^2 + 2 (p2 q0 - p0 q2) s +
    // (p1 q0 - p0 q1).
    const double b0 = section.b0, b1 = section.b1, b2 = section.b2, a1 = section.a1, a2 = section.a2;
    const double sb = b0 + b1 + b2, sa = 1.0 + a1 + a2;
    const double p0 = sb * sb, p1 = -2.0 * (sb * (b0 + b2) - (b0 - b2) * (b0 - b2)), p2 = 4.0 * b0 * b2;
    const double q0 = sa * sa, q1 = -2.0 * (sa * (1.0 + a2) - (1.0 - a2) * (1.0 - a2)), q2 = 4.0 * a2;
    const auto squared = [&](double x) {
        const double d = q0 + x * (q1 + x * q2);
        return d > 0.0 ? (p0 + x * (p1 + x * p2)) / d : kEndless;
    };
    double best = std::max(squared(0.0), squared(2.0));
    const double qa = p2 * q1 - p1 * q2, qb = 2.0 * (p2 * q0 - p0 * q2), qc = p1 * q0 - p0 * q1;
    const auto consider = [&](double x) {
        if (x > 0.0 && x < 2.0) best = std::max(best, squared(x));
    };
    const double scale = std::max({std::abs(qa), std::abs(qb), std::abs(qc)});
    if (std::abs(qa) > 1e-14 * scale) {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc >= 0.0) {
            // The root of smaller size from the other's product, without cancellation.
            const double big = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
            if (big != 0.0) {
                consider(big / qa);
                consider(qc / big);
            }
        }
    } else if (qb != 0.0) {
        consider(-qc / qb);
    }
    return std::sqrt(std::max(best, 0.0));
}

double ring_seconds(const Coefficients& section, double sample_rate, double from) noexcept {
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

double gain_at_growth(const Coefficients& section, double sample_rate, double sigma) noexcept {
    return ring::gain_at(section, std::exp(sigma / sample_rate));
}

}  // namespace dsp::loop_tail
