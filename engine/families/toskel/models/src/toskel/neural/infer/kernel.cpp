/*
 * Tabulates a windowed sinc low-pass at 257 fractional offsets, which Stage::read interpolates
 * between. The constructor gets its Kaiser window from bessel_i0 and its length from half_for,
 * both using the same clamped ratio.
 */
#include "toskel/neural/infer/kernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace toskel::neural::infer {

double bessel_i0(double z) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m < 1000; ++m) {
        const double q = z / (2.0 * m);
        // Multiplying by q squared turns one series term into the next: z = 2 gives 1, 1, 0.25.
        term *= q * q;
        sum += term;
        if (term <= 1e-12 * sum) break;
    }
    return sum;
}

namespace {

double effective_ratio(double ratio) noexcept {
    return std::isnan(ratio) ? 1.0 : std::clamp(ratio, 1.0, Kernel::kMaxRatio);
}

}  // namespace

std::size_t Kernel::half_for(double ratio) noexcept {
    return std::size_t(std::ceil(16.0 * effective_ratio(ratio)));
}

Kernel::Kernel(double ratio) {
    const double e = effective_ratio(ratio);
    const std::size_t f = half_for(ratio);
    half = f;
    const std::size_t width = 2 * f;
    taps.resize((kPhases + 1) * width);

    constexpr double kBeta = 9.0;
    const double norm = bessel_i0(kBeta);
    std::vector<double> h(width);
    for (std::size_t p = 0; p <= kPhases; ++p) {
        const double phi = double(p) / double(kPhases);
        double sum = 0.0;
        for (std::size_t n = 0; n < width; ++n) {
            // Distance from tap n to the output point: at phase 0, tap F - 1 lies exactly on it.
            const double t = double(n) - double(f) + 1.0 - phi;
            const double u = t / double(f);
            // At |u| = 1 the window is cut to zero, which also keeps the square root's argument
            // positive.
            const double w = std::abs(u) < 1.0 ? bessel_i0(kBeta * std::sqrt(1.0 - u * u)) / norm : 0.0;
            const double v = t / e;
            const double s = std::abs(v) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
            h[n] = w * s / e;
            sum += h[n];
        }
        for (std::size_t n = 0; n < width; ++n) taps[p * width + n] = float(h[n] / sum);
    }
}

}  // namespace toskel::neural::infer
