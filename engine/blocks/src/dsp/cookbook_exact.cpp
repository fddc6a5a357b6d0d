// Compiled without fused multiply-adds, so each design's operations run exactly as written.
#include "dsp/cookbook.h"

#include <algorithm>
#include <cmath>

namespace dsp::cookbook {

namespace {

// Expects f already clamped by the caller. The switch fills in coefficients that still carry a0,
// and the return divides it out.
Coefficients design_at(FilterKind kind, float rate, double f, float divisor, float gain_a) noexcept {
    const double w0 = 2.0 * 3.141592653589793 * f / double(rate);
    const double c = std::cos(w0);
    // A divisor of 2Q gives the cookbook's usual alpha. At f = rate / 4 with divisor 2, alpha is
    // 0.5.
    const double alpha = std::sin(w0) / double(divisor);
    const double a = double(gain_a);
    double b0, b1, b2, a0, a1, a2;
    switch (kind) {
        case FilterKind::low_pass:
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = b0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case FilterKind::high_pass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = b0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case FilterKind::peaking:
            // At the corner the gain is a squared, so a = 2 peaks at 4 (about 12 dB); a = 1 makes
            // numerator and denominator equal.
            b0 = 1.0 + alpha * a;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / a;
            break;
        case FilterKind::low_shelf: {
            const float k = 2.0 * std::sqrt(a) * alpha;
            // The k terms cancel at 0 Hz and at Nyquist, leaving gains of a squared and 1.
            b0 = a * ((a + 1.0) - (a - 1.0) * c + k);
            b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
            b2 = a * ((a + 1.0) - (a - 1.0) * c - k);
            a0 = (a + 1.0) + (a - 1.0) * c + k;
            a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
            a2 = (a + 1.0) + (a - 1.0) * c - k;
            break;
        }
        case FilterKind::high_shelf: {
            const float k = 2.0 * std::sqrt(a) * alpha;
            // The low shelf with the sign of c turned: gain 1 at 0 Hz, a squared at Nyquist.
            b0 = a * ((a + 1.0) + (a - 1.0) * c + k);
            b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
            b2 = a * ((a + 1.0) + (a - 1.0) * c - k);
            a0 = (a + 1.0) - (a - 1.0) * c + k;
            a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
            a2 = (a + 1.0) - (a - 1.0) * c - k;
            break;
        }
        default:  // band-pass
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
    }
    // Biquad's step has no a0 term, so it must be 1 here.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

void design(Biquad& section, FilterKind kind, float rate, float freq, float divisor, float gain_a) noexcept {
    // The cap stays below Nyquist, where sin(w0) and so alpha would reach zero. At 48 kHz, 30000
    // Hz becomes 23520.
    double f = std::max(std::min(double(freq), 0.49 * double(rate)), 10.0);
    // held_design may call the lambda several times with rising corners; the corner it settles on
    // stays in the local f and is not reported back.
    section.store(held_design(f, 0.49 * double(rate),
                              [&](double at) { return design_at(kind, rate, at, divisor, gain_a); }));
}

Coefficients exact(FilterKind kind, float rate, float freq, float divisor, float gain_a) noexcept {
    return design_at(kind, rate, std::max(std::min(double(freq), 0.49 * double(rate)), 10.0), divisor, gain_a);
}

}  // namespace dsp::cookbook
