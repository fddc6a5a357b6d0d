/*
 * Both units turn a slice of rack values into the voice filter's settings and let that filter
 * process the block in place. The rack filter hands its values straight across. The wah first
 * follows the block's peak with an envelope and derives one cutoff per block from it, leaving the
 * movement inside the block to the filter's own ramps.
 */
#include "dsp/nimb/fx/voice_filter_units.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dsp::nimb::fx {
namespace {

// The rack filter's four types as voice-filter modes.
constexpr std::array<unsigned, 4> kRackModes = {filter::kLp12, filter::kHp12, filter::kBp, filter::kNotch};

}  // namespace

void RackFilter::run(std::span<const float> values, std::span<float> left, std::span<float> right,
                     const UnitCtx& uc) noexcept {
    (void)uc;
    filter::Settings s;
    s.mode = kRackModes[choice(values[0], 3)];
    s.cutoff = values[1];
    s.resonance = values[2];
    s.mix = values[3];
    filter_.process(s, left.data(), right.data(), left.size());
}

void Wah::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    filter_.prepare(sample_rate);
}

void Wah::reset() noexcept {
    filter_.reset();
    envelope_ = 0.0f;
}

void Wah::run(std::span<const float> values, std::span<float> left, std::span<float> right,
              const UnitCtx& uc) noexcept {
    (void)uc;
    const std::size_t n = left.size();
    if (n == 0) return;
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const float d = float(n) * 1000.0f / sample_rate_;
    // Rises with a 3 ms time constant, falls with the given time, at least 5 ms; a 10 ms block
    // closes about 96 % of a rise in one step.
    const float coef = envelope_ < peak ? std::exp(-d / 3.0f) : std::exp(-d / std::max(values[6], 5.0f));
    envelope_ += (1.0f - coef) * (peak - envelope_);
    // The root lifts quiet playing: at sensitivity 0.5 an envelope of 0.03 gives 0.225, and w is
    // about 0.47.
    const float w = std::sqrt(std::min(envelope_ * (values[2] * 14.0f + 0.5f), 1.0f));
    const bool down = values[4] > 0.5f;
    // Downwards, silence sits the whole range above rest: 400 Hz with 2 octaves falls from 1600 to
    // 400.
    cutoff_ = values[0] * std::exp2(values[1] * (down ? 1.0f - w : w));

    filter::Settings s;
    s.mode = values[5] > 0.5f ? filter::kLp12 : filter::kBp;
    s.cutoff = cutoff_;
    s.resonance = values[3];
    s.mix = values[7];
    filter_.process(s, left.data(), right.data(), n);
}

void Wah::meters(std::span<float, 8> out) const noexcept {
    out[0] = cutoff_;
    out[1] = envelope_;
}

}  // namespace dsp::nimb::fx
