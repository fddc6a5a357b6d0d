// The audio-EQ-cookbook designs (bilinear transform of the analog prototypes, prewarped at the corner).
#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

void Biquad::set(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept {
    const double rate = sample_rate;
    // std::clamp with lo > hi is undefined; below about 20.4 Hz of rate the range is empty and 10 Hz wins.
    // A NaN frequency designs at 10 Hz rather than leaving NaN coefficients behind.
    const double f = std::isnan(freq) ? 10.0 : std::max(std::min(double(freq), 0.49 * rate), 10.0);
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
    b0 = float(nb0 / na0);
    b1 = float(nb1 / na0);
    b2 = float(nb2 / na0);
    a1 = float(na1 / na0);
    a2 = float(na2 / na0);
}

}  // namespace dsp
