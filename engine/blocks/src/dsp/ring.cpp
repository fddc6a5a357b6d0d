#include "dsp/ring.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace dsp::ring {
namespace {

constexpr double kEndless = std::numeric_limits<double>::infinity();

// Samples for a mode of radius r (0 < r < 1) to fall from `from` to -90 dB.
double samples(double radius, double from) noexcept {
    if (!(from > kSilent) || !(radius > 0.0)) return 0.0;
    return std::log(from / kSilent) / -std::log(radius);
}

}  // namespace

double pole_radius(double a1, double a2) noexcept {
    const double disc = a1 * a1 - 4.0 * a2;
    if (disc < 0.0) return std::sqrt(a2);
    const double root = std::sqrt(disc);
    return std::max(std::abs(-a1 + root), std::abs(-a1 - root)) * 0.5;
}

double seconds(double radius, double from, double rate) noexcept {
    if (!(from > kSilent)) return 0.0;
    if (!(radius < 1.0)) return kEndless;
    return samples(radius, from) / rate;
}

double gain_at(const Coefficients& b, double z) noexcept {
    const double w = 1.0 / z;
    const double num = b.b0 + w * (b.b1 + w * b.b2);
    const double den = 1.0 + w * (b.a1 + w * b.a2);
    return std::abs(num / den);
}

double gain_at(const Coefficients& b, std::complex<double> z) noexcept {
    const std::complex<double> w = 1.0 / z;
    return std::abs((b.b0 + w * (b.b1 + w * b.b2)) / (1.0 + w * (b.a1 + w * b.a2)));
}

void Cascade::section(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    b0 /= a0, b1 /= a0, b2 /= a0, a1 /= a0, a2 /= a0;
    const double radius = pole_radius(a1, a2);
    // The ringing part: the response less the direct path, (H - b0), whose numerator is r1 z^-1 + r2 z^-2.
    const double r1 = b1 - b0 * a1;
    const double r2 = b2 - b0 * a2;
    // Its peak lies at the poles' angle for a resonance, at one end of the band, or, for two real poles in the
    // right half (an overdamped band-pass or bell), between their corners: at the angles of the poles' corners
    // and of their geometric mean, where an analogue band-pass of those two poles peaks. A heavily damped pair
    // (a critically damped one that rounding left just complex) peaks at its natural frequency, the corner of
    // its poles' magnitude on the warped analogue axis, far above the poles' angle.
    double angles[5] = {0.0, std::numbers::pi, 0.0, 0.0, 0.0};
    std::size_t count = 2;
    const double disc = a1 * a1 - 4.0 * a2;
    // How far apart the two poles lie (0 for one pole).
    double apart = 0.0;
    if (disc < 0.0 && radius > 0.0) {
        angles[count++] = std::acos(std::clamp(-a1 / (2.0 * radius), -1.0, 1.0));
        const std::complex<double> pole(-a1 / 2.0, std::sqrt(-disc) / 2.0);
        angles[count++] = 2.0 * std::atan(std::abs((1.0 - pole) / (1.0 + pole)));
        apart = std::sqrt(-disc);
    } else if (a2 != 0.0) {
        const double root = std::sqrt(disc);
        const double p1 = (-a1 + root) * 0.5, p2 = (-a1 - root) * 0.5;
        apart = root;
        if (p1 > 0.0 && p1 < 1.0 && p2 > 0.0 && p2 < 1.0) {
            // A real pole p in z is the corner (1 - p) / (1 + p) of the warped analogue axis.
            const double c1 = (1.0 - p1) / (1.0 + p1), c2 = (1.0 - p2) / (1.0 + p2);
            angles[count++] = 2.0 * std::atan(c1);
            angles[count++] = 2.0 * std::atan(c2);
            angles[count++] = 2.0 * std::atan(std::sqrt(c1 * c2));
        }
    }
    double ringing = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::complex<double> z1 = std::polar(1.0, -angles[i]);
        const std::complex<double> den = 1.0 + z1 * (a1 + z1 * a2);
        const std::complex<double> part = z1 * (r1 + z1 * r2) / den;
        ringing = std::max(ringing, std::abs(part));
        peak = std::max(peak, std::abs(b0 + part));
    }
    // Two poles close together ring as n r^n for a while (a double pole) before the faster one has gone: the free
    // response is r1^n times at most 1 + (1 - |p2|) min(n, 1 / |p1 - p2|) of what it holds.
    const double slower = a2 != 0.0 ? std::abs(a2) / std::max(radius, 1e-300) : 0.0;
    mode(radius, 2.0 * ringing, peak, a2 != 0.0 ? 1.0 - std::min(slower, 1.0) : 0.0, apart);
}

void Cascade::svf(double g, double k, double m0, double m1, double m2) noexcept {
    // H(s) = m0 + (m1 s + m2) / (s^2 + k s + 1), s = (1 - z^-1) / (g (1 + z^-1)).
    const double n2 = m0, n1 = m0 * k + m1, n0 = m0 + m2;
    const double gg = g * g;
    section(n2 + n1 * g + n0 * gg, 2.0 * (n0 * gg - n2), n2 - n1 * g + n0 * gg, 1.0 + k * g + gg, 2.0 * (gg - 1.0),
            1.0 - k * g + gg);
}

void Cascade::one_pole(double g, double m0, double m2) noexcept {
    // H(s) = (m0 s + m2) / (s + 1).
    section(m0 + m2 * g, m2 * g - m0, 0.0, 1.0 + g, g - 1.0, 0.0);
}

void Cascade::decay(double radius, double held) noexcept { mode(std::abs(radius), std::abs(held), 1.0, 0.0, 0.0); }

void Cascade::gain(double g) noexcept { gain_ *= std::max(std::abs(g), 1.0); }

void Cascade::chain(const Cascade& other) noexcept {
    const double scale = rate_ / other.rate_;
    samples_ += other.samples_ * scale;
    // The other chain's slowest radius, per sample of this chain's rate.
    const double slowest = other.slowest_ > 0.0 ? std::pow(other.slowest_, 1.0 / scale) : 0.0;
    if (slowest > slowest_) {
        slowest_ = slowest;
        slowest_peak_ = other.slowest_peak_;
    }
    gain_ *= other.gain_;
    extra_ += other.extra_;
    endless_ = endless_ || other.endless_;
}

void Cascade::mode(double radius, double ringing, double peak, double rise, double apart) noexcept {
    const double p = std::max(peak, 1.0);
    gain_ *= p;
    if (!(ringing > kSilent)) return;
    if (!(radius < 1.0)) {
        endless_ = true;
        return;
    }
    // The ring of ringing x (1 + rise x min(n, 1 / apart)) x radius^n: a few rounds settle the slowly growing n.
    double n = samples(radius, ringing);
    if (rise > 0.0) {
        const double most = apart > 0.0 ? 1.0 / apart : std::numeric_limits<double>::max();
        for (int round = 0; round < 6; ++round) n = samples(radius, ringing * (1.0 + rise * std::min(n, most)));
    }
    samples_ += n;
    if (radius > slowest_) {
        slowest_ = radius;
        slowest_peak_ = p;
    }
}

double Cascade::seconds() const noexcept {
    if (endless_) return kEndless;
    double s = samples_;
    // The slowest mode passes every other gain of the chain.
    const double others = gain_ / slowest_peak_;
    if (slowest_ > 0.0 && others > 1.0) s += std::log(others) / -std::log(slowest_);
    return s / rate_ + extra_;
}

}  // namespace dsp::ring
