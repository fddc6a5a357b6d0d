#include "toskel/cab/min_phase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/fft.h"
#include "toskel/cab/curve.h"

namespace toskel::cab {
namespace {

constexpr float kMinDb = -80.0f, kMaxDb = 30.0f;  // the range a cabinet level is designed within
constexpr float kBandLimitDb = 1000.0f;

}  // namespace

std::size_t cab_len(bool bass, float rate) noexcept {
    const double len = std::round(double(rate) * (bass ? 0.042666666 : 0.021333333));
    return std::max<std::size_t>(len > 0.0 ? std::size_t(len) : 0, 64);
}

std::vector<float> min_phase(std::span<const float> curve, std::size_t len, float rate) {
    using C = std::complex<double>;
    const std::size_t n = std::max<std::size_t>(8192, std::bit_ceil(std::max<std::size_t>(8 * len, 1)));
    const dsp::Fft<double> fft(n);
    std::vector<C> a(n), b(n);

    // A rig's curve comes from a document anyone may write: each band is bounded before the interpolation, where
    // two neighbouring infinities would make a NaN (inf x 0) that poisons every tap. The bound lies far beyond
    // the design range, so every level is still clamped after the interpolation exactly as before. A band that
    // is not a number counts as flat.
    std::vector<float> bands(curve.begin(), curve.end());
    for (float& db : bands) db = std::isnan(db) ? 0.0f : std::clamp(db, -kBandLimitDb, kBandLimitDb);

    // Natural-log magnitude of every bin, mirrored above n / 2.
    constexpr double kLn10Over20 = 2.302585092994046 / 20.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t kk = k <= n / 2 ? k : n - k;
        const float f = float(kk) * rate / float(n);
        const float db = std::clamp(at(bands, f, 10.0f), kMinDb, kMaxDb);
        a[k] = C(kLn10Over20 * double(db), 0.0);
    }

    // Real cepstrum, folded onto positive quefrencies: the cepstrum of the minimum-phase response.
    fft.inverse(a.data(), b.data());
    const double inv_n = 1.0 / double(n);
    for (std::size_t k = 0; k < n; ++k) {
        double c = b[k].real() * inv_n;
        if (k > 0 && k < n / 2) {
            c *= 2.0;
        } else if (k > n / 2) {
            c = 0.0;
        }
        b[k] = C(c, 0.0);
    }

    fft.forward(b.data(), a.data());
    for (C& bin : a) bin = std::exp(bin.real()) * C(std::cos(bin.imag()), std::sin(bin.imag()));
    fft.inverse(a.data(), b.data());

    std::vector<float> taps(len);
    const std::size_t m = len / 4;
    for (std::size_t i = 0; i < len; ++i) {
        double fade = 1.0;
        if (m > 0 && i >= len - m) fade = 0.5 * (1.0 + std::cos(std::numbers::pi * double(i - (len - m)) / double(m)));
        taps[i] = float(b[i].real() * inv_n * fade);
    }
    return taps;
}

}  // namespace toskel::cab
