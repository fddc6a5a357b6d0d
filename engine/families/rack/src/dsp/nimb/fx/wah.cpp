#include "dsp/nimb/fx/wah.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {

void Wah::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    filter_.prepare(sample_rate);
}

void Wah::reset() noexcept {
    filter_.reset();
    envelope_ = 0.0f;
}

void Wah::run(std::span<const float> v, std::span<float> left, std::span<float> right, const UnitCtx&) noexcept {
    const std::size_t n = left.size();
    // The envelope and the cutoff move once per call. A sample that is not a number is not a level.
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float a = std::max(std::fabs(left[i]), std::fabs(right[i]));
        if (a > peak) peak = a;
    }
    const float ms = float(n) * 1000.0f / sample_rate_;
    const float coef = envelope_ < peak ? std::exp(-ms / 3.0f) : std::exp(-ms / std::max(v[6], 5.0f));
    envelope_ += (1.0f - coef) * (peak - envelope_);

    const float w = std::sqrt(std::clamp(envelope_ * (v[2] * 14.0f + 0.5f), 0.0f, 1.0f));
    const bool down = v[4] > 0.5f;
    cutoff_ = v[0] * std::exp2(v[1] * (down ? 1.0f - w : w));

    filter::Settings s;
    s.mode = v[5] > 0.5f ? filter::kLp12 : filter::kBp;
    s.cutoff = cutoff_;
    s.resonance = v[3];
    s.mix = v[7];
    filter_.process(s, left.data(), right.data(), n);
}

void Wah::meters(std::span<float, 8> out) const noexcept {
    out[0] = cutoff_;
    out[1] = envelope_;
}

}  // namespace dsp::nimb::fx
