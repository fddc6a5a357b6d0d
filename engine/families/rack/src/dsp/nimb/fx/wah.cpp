#include "dsp/nimb/fx/wah.h"

#include <algorithm>
#include <cmath>

#include "dsp/ring.h"

namespace dsp::nimb::fx {

void Wah::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    filter_.prepare(sample_rate);
    resonance_glide_ = 1.0f - std::exp(-1.0f / (0.005f * sample_rate));
    tick_ = std::size_t(std::max(1.0, std::round(64.0 * double(sample_rate) / 48000.0)));
    resonance_set_ = false;
}

void Wah::reset() noexcept {
    filter_.reset();
    envelope_ = 0.0f;
    tick_peak_ = 0.0f;
    frames_ = 0;
    resonance_set_ = false;
}

void Wah::run(std::span<const float> v, std::span<float> left, std::span<float> right, const UnitCtx&) noexcept {
    const std::size_t n = left.size();
    // The envelope and the cutoff move once per tick (tick_ frames) counted from the unit's own stream of
    // frames, and the cutoff ramps across the next tick frame by frame: the sound does not depend on where the
    // host's blocks (or the rack's runs) begin. A sample that is not a number is not a level.
    const float ms = float(tick_) * 1000.0f / sample_rate_;
    const float rise = std::exp(-ms / 3.0f);
    const float fall = std::exp(-ms / std::max(v[6], 5.0f));
    const bool down = v[4] > 0.5f;
    filter::Settings s;
    s.mode = v[5] > 0.5f ? filter::kLp12 : filter::kBp;
    s.mix = v[7];
    if (!resonance_set_) resonance_ = v[3], resonance_set_ = true;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = std::size_t(frames_ % tick_);
        if (k == 0) {
            const float coef = envelope_ < tick_peak_ ? rise : fall;
            envelope_ += (1.0f - coef) * (tick_peak_ - envelope_);
            tick_peak_ = 0.0f;
            const float w = std::sqrt(std::clamp(envelope_ * (v[2] * 14.0f + 0.5f), 0.0f, 1.0f));
            from_ = frames_ == 0 ? v[0] * std::exp2(v[1] * (down ? 1.0f - w : w)) : cutoff_;
            cutoff_ = v[0] * std::exp2(v[1] * (down ? 1.0f - w : w));
        }
        const float a = std::max(std::fabs(left[i]), std::fabs(right[i]));
        if (a > tick_peak_) tick_peak_ = a;
        s.cutoff = from_ + (cutoff_ - from_) * float(k + 1) / float(tick_);
        if (resonance_ != v[3]) {
            resonance_ += (v[3] - resonance_) * resonance_glide_;
            if (std::fabs(v[3] - resonance_) < 1e-6f) resonance_ = v[3];
        }
        s.resonance = resonance_;
        filter_.process(s, left.data() + i, right.data() + i, 1);
        ++frames_;
    }
}

double Wah::tail_seconds(std::span<const float> v, float sample_rate) noexcept {
    // Up: the cutoff falls back to the rest frequency; down: it rests above it, and sits at it at full level.
    const bool low_pass = v[5] > 0.5f;
    const unsigned mode = low_pass ? filter::kLp12 : filter::kBp;
    const double k = filter::damping(mode, v[3]);
    double longest = 0.0;
    for (const float cutoff : {v[0], v[0] * std::exp2(std::max(v[1], 0.0f))}) {
        ring::Cascade chain(sample_rate);
        chain.svf(filter::warped(cutoff, sample_rate), k, 0.0, low_pass ? 0.0 : k, low_pass ? 1.0 : 0.0);
        longest = std::max(longest, chain.seconds());
    }
    return longest;
}

void Wah::meters(std::span<float, 8> out) const noexcept {
    out[0] = cutoff_;
    out[1] = envelope_;
}

}  // namespace dsp::nimb::fx
