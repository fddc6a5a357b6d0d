#include "dsp/nimb/fx/unit.h"

#include <algorithm>
#include <bit>

namespace dsp::nimb::fx {
namespace {

struct Direct {
    float c, alpha, a0;
};

Direct direct(float sample_rate, float freq) noexcept {
    const float f = std::clamp(freq, 10.0f, 0.49f * sample_rate);
    const float w = 2.0f * float(M_PI) * f / sample_rate;
    const float alpha = std::sin(w) / 1.414f;
    return {std::cos(w), alpha, 1.0f + alpha};
}

}  // namespace

void design_low_pass(Biquad& b, float sample_rate, float freq) noexcept {
    const Direct d = direct(sample_rate, freq);
    b.b0 = b.b2 = (1.0f - d.c) / 2.0f / d.a0;
    b.b1 = (1.0f - d.c) / d.a0;
    b.a1 = -2.0f * d.c / d.a0;
    b.a2 = (1.0f - d.alpha) / d.a0;
}

void design_high_pass(Biquad& b, float sample_rate, float freq) noexcept {
    const Direct d = direct(sample_rate, freq);
    b.b0 = b.b2 = (1.0f + d.c) / 2.0f / d.a0;
    b.b1 = -(1.0f + d.c) / d.a0;
    b.a1 = -2.0f * d.c / d.a0;
    b.a2 = (1.0f - d.alpha) / d.a0;
}

void Line::size_for(float seconds, float sample_rate) {
    size_samples(std::size_t(std::floor(seconds * sample_rate)) + 8);
}

void Line::size_samples(std::size_t n) {
    const std::size_t len = std::bit_ceil(std::max<std::size_t>(n, 2));
    buf_.assign(len, 0.0f);
    mask_ = len - 1;
}

void Line::clear() noexcept { std::fill(buf_.begin(), buf_.end(), 0.0f); }

}  // namespace dsp::nimb::fx
