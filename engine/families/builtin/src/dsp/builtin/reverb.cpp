/*
 * Adds a stereo reverb tail to a block in place. The channels are summed to mono, delayed in a
 * ring, spread to two wet signals by the network, high-passed, cross-mixed for width and blended
 * with the dry input. The pre-delay limit and the filters depend on the rate and the buffer size,
 * so set_params has to follow prepare.
 */
#include "dsp/builtin/reverb.h"

#include <algorithm>
#include <cmath>

#include "dsp/records.h"

namespace dsp::builtin {

Reverb::Reverb() : TracedProcessor(tap::Traces(2, 0)) {}

void Reverb::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    network_.prepare(sample_rate);
    std::vector<float>(std::size_t(std::max(0.25f * sample_rate, 0.0f)), 0.0f).swap(predelay_buffer_);
    predelay_write_ = 0;
    traces_.prepare(sample_rate);
}

void Reverb::set_params(const ParamMap& params) {
    const auto rows = records::reverb().params;
    size_ = float(row_value(params, rows, "size"));
    damping_ = float(row_value(params, rows, "damping"));
    width_ = float(row_value(params, rows, "width"));
    mix_ = float(row_value(params, rows, "mix"));
    const float ms = float(row_value(params, rows, "predelay_ms"));
    const float samples = std::trunc(ms * 0.001f * sample_rate_);
    // Treating the size as at least 2 keeps the upper bound at 1 or more, as std::clamp needs. At
    // 48 kHz the ring holds 12000 samples and the longest delay is 11999.
    const float most = float(std::max<std::size_t>(predelay_buffer_.size(), 2) - 1);
    // NaN would pass through the clamp and make the integer conversion undefined, so it becomes 1
    // first.
    predelay_ = std::size_t(std::clamp(std::isnan(samples) ? 1.0f : samples, 1.0f, most));
    const float low_cut = float(row_value(params, rows, "low_cut"));
    low_cut_left_.set(FilterKind::high_pass, sample_rate_, low_cut, 0.707f, 0.0f);
    low_cut_right_.set(FilterKind::high_pass, sample_rate_, low_cut, 0.707f, 0.0f);
}

void Reverb::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const std::size_t len = predelay_buffer_.size();
    if (n == 0 || len == 0 || !network_.prepared()) return;
    const float feedback = size_ * 0.28f + 0.7f;
    const float d = damping_ * 0.4f;
    // Width 1 gives weights 1 and 0, keeping the wet channels apart; width 0 gives 0.5 and 0.5,
    // the same wet signal on both sides.
    const float wet1 = 0.5f + width_ / 2.0f;
    const float wet2 = 0.5f - width_ / 2.0f;
    // A delay set for an earlier, longer ring must not exceed len, or the unsigned index below
    // could wrap.
    const std::size_t back = std::min(predelay_, len);
    for (std::size_t i = 0; i < n; ++i) {
        const float l = left[i];
        const float r = right[i];
        // Read before write: a delay of 1 returns the sample stored on the previous pass.
        const float x = predelay_buffer_[(predelay_write_ + len - back) % len];
        predelay_buffer_[predelay_write_] = (l + r) * freeverb::kInputGain;
        if (++predelay_write_ == len) predelay_write_ = 0;
        const auto [sl, sr] = network_.process(x, feedback, d);
        const float wl = low_cut_left_.process(sl);
        const float wr = low_cut_right_.process(sr);
        traces_.feed(0, std::max(std::abs(l), std::abs(r)));
        const float out_l = wl * wet1 + wr * wet2;
        const float out_r = wr * wet1 + wl * wet2;
        traces_.feed(1, 3.0f * std::max(std::abs(out_l), std::abs(out_r)));
        left[i] = (1.0f - mix_) * l + (mix_ * out_l) * 3.0f;
        right[i] = (1.0f - mix_) * r + (mix_ * out_r) * 3.0f;
    }
}

void Reverb::reset() noexcept {
    network_.clear();
    low_cut_left_.clear();
    low_cut_right_.clear();
    // The write position can stay, since a ring of zeros reads the same from anywhere.
    std::fill(predelay_buffer_.begin(), predelay_buffer_.end(), 0.0f);
}

}  // namespace dsp::builtin
