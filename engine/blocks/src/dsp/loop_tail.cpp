#include "dsp/loop_tail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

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

double filtered_repeats(std::span<const Coefficients> sections, unsigned passes, double line_samples, double gain,
                        double sample_rate, double start, std::span<const Coefficients> stretched,
                        unsigned stretch) noexcept {
    const double fb = std::abs(gain);
    if (!(std::max(start, 0.0) > kSilent)) return 0.0;
    // Frequencies from 1 Hz (less below 48 kHz, where filters designed in samples move down with the rate) to
    // just below half the rate, 24 an octave: the loops' filters are gentle (Q of a Butterworth pair and below),
    // so their gain and delay move little between neighbours.
    constexpr int kPerOctave = 24;
    const double nyquist = 0.5 * sample_rate;
    const double lowest = std::min(1.0, sample_rate / 48000.0);
    const int count = std::max(int(std::ceil(std::log2(0.999 * nyquist / lowest) * kPerOctave)), 2);
    double slowest = -kEndless;  // the largest ln g / T, per sample
    double slowest_trip = line_samples;
    double most = 0.0;  // the largest gain of a trip
    const double step = std::exp2(1.0 / kPerOctave);
    double at = lowest;
    for (int i = 0; i <= count; ++i, at *= step) {
        const double hz = std::min(at, 0.999 * nyquist);
        const double w = 2.0 * std::numbers::pi * hz / sample_rate;
        double magnitude = 1.0, delay = 0.0;
        // The sections' gain and group delay at w, in samples of `each`, in plain doubles (complex division and
        // multiplication go through the library's checked routines, several times slower): a polynomial
        // c0 + c1 z^-1 + c2 z^-2 has the magnitude |p| and the group delay Re(p_k conj(p)) / |p|^2, p_k being
        // c1 z^-1 + 2 c2 z^-2.
        const auto add = [&](std::span<const Coefficients> list, double each) {
            if (list.empty()) return;
            const double c1 = std::cos(w * each), s1 = -std::sin(w * each);
            const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
            for (const Coefficients& b : list) {
                const double n_re = double(b.b0) + double(b.b1) * c1 + double(b.b2) * c2;
                const double n_im = double(b.b1) * s1 + double(b.b2) * s2;
                const double d_re = 1.0 + double(b.a1) * c1 + double(b.a2) * c2;
                const double d_im = double(b.a1) * s1 + double(b.a2) * s2;
                const double n2 = n_re * n_re + n_im * n_im, d2 = d_re * d_re + d_im * d_im;
                magnitude *= std::sqrt(n2 / d2);
                const double nk_re = double(b.b1) * c1 + 2.0 * double(b.b2) * c2;
                const double nk_im = double(b.b1) * s1 + 2.0 * double(b.b2) * s2;
                const double dk_re = double(b.a1) * c1 + 2.0 * double(b.a2) * c2;
                const double dk_im = double(b.a1) * s1 + 2.0 * double(b.a2) * s2;
                const double d =
                    (n2 > 0.0 ? (nk_re * n_re + nk_im * n_im) / n2 : 0.0) - (dk_re * d_re + dk_im * d_im) / d2;
                if (std::isfinite(d)) delay += each * d;
            }
        };
        add(sections, 1.0);
        add(stretched, double(std::max(stretch, 1u)));
        double g = 1.0;
        for (unsigned k = 0; k < passes; ++k) g *= fb * magnitude;
        if (!std::isfinite(g)) return kEndless;
        most = std::max(most, g);
        if (!(g > 0.0)) continue;
        // A delay below the line's own (near a zero) would speed the decay: count none.
        const double trip = line_samples + double(passes) * std::max(delay, 0.0);
        const double sigma = std::log(g) / std::max(trip, 1.0);
        if (sigma > slowest) {
            slowest = sigma;
            slowest_trip = trip;
        }
    }
    if (!(most < 1.0)) return kEndless;
    const double peak = std::max(start, 0.0) / (1.0 - most);
    if (peak <= kSilent) return 0.0;
    // No frequency comes round again: the first trip is the last.
    if (!(slowest > -kEndless)) return line_samples / sample_rate;
    return (slowest_trip + std::log(peak / kSilent) / -slowest) / sample_rate;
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
