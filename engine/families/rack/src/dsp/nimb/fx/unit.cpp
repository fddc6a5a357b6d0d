/*
 * Computes the filter coefficients and sizes the delay lines that the units share. Both designs go
 * through held, which gets the trigonometry from direct, lets a store function write the
 * coefficients, and tries again at a higher corner while they fail fits_32_bits.
 */
#include "dsp/nimb/fx/unit.h"

#include <algorithm>
#include <bit>

namespace dsp::nimb::fx {
namespace {

struct Direct {
    float c, alpha, a0;
};

// The clamp keeps w above 0 and below pi, so alpha stays positive and a0 above 1.
Direct direct(float sample_rate, float freq) noexcept {
    const float f = std::clamp(freq, 10.0f, 0.49f * sample_rate);
    const float w = 2.0f * float(M_PI) * f / sample_rate;
    const float alpha = std::sin(w) / 1.414f;
    return {std::cos(w), alpha, 1.0f + alpha};
}

void store_low_pass(Biquad& b, const Direct& d) noexcept {
    b.b0 = b.b2 = (1.0f - d.c) / 2.0f / d.a0;
    b.b1 = (1.0f - d.c) / d.a0;
    b.a1 = -2.0f * d.c / d.a0;
    b.a2 = (1.0f - d.alpha) / d.a0;
}

void store_high_pass(Biquad& b, const Direct& d) noexcept {
    b.b0 = b.b2 = (1.0f + d.c) / 2.0f / d.a0;
    b.b1 = -(1.0f + d.c) / d.a0;
    b.a1 = -2.0f * d.c / d.a0;
    b.a2 = (1.0f - d.alpha) / d.a0;
}

// These designs round even their cosine to 32 bits: a corner too low against the rate (fits_32_bits, judged on
// the stored coefficients) is raised until the poles stand clear of the unit circle.
template <class Store>
void held(Biquad& b, float sample_rate, float freq, Store store) noexcept {
    float f = freq;
    store(b, direct(sample_rate, f));
    for (int round = 0; round < 16 && !fits_32_bits(b.a1, b.a2) && f < 0.49f * sample_rate; ++round) {
        // direct lifts anything under 10 Hz to 10, so raising 1 Hz to 1.25 would repeat the same
        // design; the step starts from 10 and gives 12.5.
        f = std::max(f, 10.0f) * 1.25f;
        store(b, direct(sample_rate, f));
    }
}

}  // namespace

void design_low_pass(Biquad& b, float sample_rate, float freq) noexcept { held(b, sample_rate, freq, store_low_pass); }

void design_high_pass(Biquad& b, float sample_rate, float freq) noexcept {
    held(b, sample_rate, freq, store_high_pass);
}

void Line::size_for(float seconds, float sample_rate) {
    size_samples(std::size_t(std::floor(seconds * sample_rate)) + 8);
}

void Line::size_samples(std::size_t n) {
    // 1000 samples become 1024 with mask 1023, whose set bits let at() wrap an index with one AND.
    const std::size_t len = std::bit_ceil(std::max<std::size_t>(n, 2));
    buf_.assign(len, 0.0f);
    mask_ = len - 1;
}

void Line::clear() noexcept { std::fill(buf_.begin(), buf_.end(), 0.0f); }

}  // namespace dsp::nimb::fx
