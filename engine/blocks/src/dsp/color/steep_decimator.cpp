#include "dsp/color/steep_decimator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace dsp::color {
namespace {

// Added to every input, as the oversampler does: keeps the recursive states out of denormal numbers.
constexpr float kDenormalGuard = 1e-20f;

constexpr std::size_t kOrder = 2 * SteepDecimator::kSections;

}  // namespace

void SteepDecimator::set(std::size_t factor, float base_rate) noexcept {
    const std::size_t f = std::clamp<std::size_t>(factor, 1, 4);
    if (f == factor_ && base_rate == base_rate_) return;
    factor_ = f;
    base_rate_ = base_rate;
    chain_ = Chain{};
    stop_hz_ = 0.0f;
    if (f < 2) return;

    const double rate = double(base_rate) * double(f);
    const double stop = std::min(0.5 * double(base_rate), 24000.0);
    stop_hz_ = float(stop);
    // The analog prototype with its stopband edge at 1 rad/s: the poles are the reciprocals of a Chebyshev
    // type I's, the zeros lie on the imaginary axis at 1 / cos(theta). Both scale to the prewarped edge.
    const double k = 2.0 * rate;
    const double edge = k * std::tan(std::numbers::pi * stop / rate);
    const double inv_eps = std::sqrt(std::pow(10.0, kStopbandDb / 10.0) - 1.0);
    const double mu = std::asinh(inv_eps) / double(kOrder);
    for (std::size_t i = 0; i < kSections; ++i) {
        const double theta = std::numbers::pi * double(2 * i + 1) / double(2 * kOrder);
        const std::complex<double> type_one(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        const std::complex<double> pole = edge / type_one;
        const double zero = edge / std::cos(theta);  // on the imaginary axis
        // (s^2 + zero^2) / (s^2 - 2 Re(pole) s + |pole|^2), scaled to unity at DC, then s = k (z - 1) / (z + 1).
        const double z2 = zero * zero, p2 = std::norm(pole), re = pole.real(), kk = k * k;
        const double g = p2 / z2;
        const double a0 = kk - 2.0 * re * k + p2;
        dsp::Biquad& b = chain_[i];
        b.b0 = float(g * (kk + z2) / a0);
        b.b1 = float(g * 2.0 * (z2 - kk) / a0);
        b.b2 = b.b0;
        b.a1 = float(2.0 * (p2 - kk) / a0);
        b.a2 = float((kk + 2.0 * re * k + p2) / a0);
    }
    // The sharpest resonance last, where the signal has already lost what lies above the band.
    std::reverse(chain_.begin(), chain_.end());
}

float SteepDecimator::process(float x) noexcept {
    if (factor_ < 2) return x;
    float y = x + kDenormalGuard;
    for (dsp::Biquad& section : chain_) y = section.process(y);
    return y;
}

void SteepDecimator::clear() noexcept {
    for (dsp::Biquad& section : chain_) section.clear();
}

}  // namespace dsp::color
