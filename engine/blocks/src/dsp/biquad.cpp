// The audio-EQ-cookbook designs (bilinear transform of the analog prototypes, prewarped at the corner).
#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {
namespace {

// A float step just below 1 (a1 lies in (-2, 2), a2 in (-1, 1)): three of them keep rounding's worst case, three
// quarters of a step in 1 + a1 + a2, under a quarter of the value.
constexpr double kMargin = 3.0 * 0x1p-23;

// std::clamp with lo > hi is undefined; below about 20.4 Hz of rate the range is empty and 10 Hz wins.
// A NaN frequency designs at 10 Hz rather than leaving NaN coefficients behind.
double clamped_corner(float freq, double rate) noexcept {
    return std::isnan(freq) ? 10.0 : std::max(std::min(double(freq), 0.49 * rate), 10.0);
}

Coefficients design_at(std::uint8_t kind, double rate, double f, float q, float gain_db) noexcept {
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    // The floor is the 32-bit 0.05, so that q 0 designs exactly as q 0.05f does.
    const double qq = std::isnan(q) ? double(0.05f) : std::max(double(q), double(0.05f));
    const double alpha = s / (2.0 * qq);
    const double a = std::isnan(gain_db) ? 1.0 : std::pow(10.0, double(gain_db) / 40.0);

    double nb0, nb1, nb2, na0, na1, na2;
    switch (kind) {
        case 0:  // low-pass
            nb0 = (1.0 - c) / 2.0;
            nb1 = 1.0 - c;
            nb2 = (1.0 - c) / 2.0;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        case 1:  // high-pass
            nb0 = (1.0 + c) / 2.0;
            nb1 = -(1.0 + c);
            nb2 = (1.0 + c) / 2.0;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
        case 2:  // peaking
            nb0 = 1.0 + alpha * a;
            nb1 = -2.0 * c;
            nb2 = 1.0 - alpha * a;
            na0 = 1.0 + alpha / a;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha / a;
            break;
        case 3: {  // low shelf
            const double k = 2.0 * std::sqrt(a) * alpha;
            nb0 = a * ((a + 1.0) - (a - 1.0) * c + k);
            nb1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
            nb2 = a * ((a + 1.0) - (a - 1.0) * c - k);
            na0 = (a + 1.0) + (a - 1.0) * c + k;
            na1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
            na2 = (a + 1.0) + (a - 1.0) * c - k;
            break;
        }
        case 4: {  // high shelf
            const double k = 2.0 * std::sqrt(a) * alpha;
            nb0 = a * ((a + 1.0) + (a - 1.0) * c + k);
            nb1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
            nb2 = a * ((a + 1.0) + (a - 1.0) * c - k);
            na0 = (a + 1.0) - (a - 1.0) * c + k;
            na1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
            na2 = (a + 1.0) - (a - 1.0) * c - k;
            break;
        }
        default:  // band-pass, 0 dB at the peak
            nb0 = alpha;
            nb1 = 0.0;
            nb2 = -alpha;
            na0 = 1.0 + alpha;
            na1 = -2.0 * c;
            na2 = 1.0 - alpha;
            break;
    }
    return {nb0 / na0, nb1 / na0, nb2 / na0, na1 / na0, na2 / na0};
}

// The corner Biquad::set designs at, with its design in `c`.
double hold(std::uint8_t kind, double rate, float freq, float q, float gain_db, Coefficients& c) noexcept {
    double f = clamped_corner(freq, rate);
    c = held_design(f, 0.49 * rate, [&](double at) { return design_at(kind, rate, at, q, gain_db); });
    return f;
}

}  // namespace

bool fits_32_bits(double a1, double a2) noexcept {
    return 1.0 + a1 + a2 >= kMargin && 1.0 - a1 + a2 >= kMargin && 1.0 - std::abs(a2) >= 0.5 * kMargin;
}

double fit_step(const Coefficients& c) noexcept {
    const double at_one = 1.0 + c.a1 + c.a2;
    const double radius_margin = 1.0 - std::abs(c.a2);
    double step = 1.0;
    if (!(at_one >= kMargin)) step = std::max(step, std::sqrt(kMargin / std::max(at_one, 1e-30)));
    if (!(radius_margin >= 0.5 * kMargin)) step = std::max(step, 0.5 * kMargin / std::max(radius_margin, 1e-30));
    return std::min(1.05 * step, 1e6);
}

Coefficients cookbook_design(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept {
    const double rate = sample_rate;
    return design_at(kind, rate, clamped_corner(freq, rate), q, gain_db);
}

double held_corner(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept {
    Coefficients c;
    return hold(kind, sample_rate, freq, q, gain_db, c);
}

void Biquad::set(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept {
    Coefficients c;
    hold(kind, sample_rate, freq, q, gain_db, c);
    store(c);
}

void PreciseBiquad::assign(const Coefficients& c) noexcept {
    const bool was_wide = is_wide;
    is_wide = !fits_32_bits(c.a1, c.a2);
    if (is_wide) {
        wide = c;
        if (!was_wide) {
            s1 = single.s1;
            s2 = single.s2;
        }
    } else {
        single.store(c);
        if (was_wide) {
            single.s1 = float(s1);
            single.s2 = float(s2);
        }
    }
}

}  // namespace dsp
