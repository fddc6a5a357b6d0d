/*
 * Turns a stereo block down to a floor gain while its key level stays under a threshold. Each
 * sample's key peak goes through a sliding maximum, whose comparison with the threshold picks a
 * target gain, and a one-pole smoother moves the shared gain there. Rate-dependent coefficients
 * are computed in set_params, so it has to follow each prepare.
 */
#include "dsp/builtin/gate.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::builtin {

Gate::Gate() : TracedProcessor(tap::Traces(3, 0)) {}

void Gate::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    window_ = std::size_t(std::lround(0.025 * double(sample_rate))) + 1;
    peaks_.assign(window_, 0.0f);
    peak_at_.assign(window_, 0);
    head_ = count_ = 0;
    now_ = 0;
}

float Gate::detect(float k) noexcept {
    const std::size_t size = peaks_.size();
    if (size == 0) return k;
    // The oldest leaves once it is out of the window, then values the new one covers go: they can never be
    // the maximum again.
    while (count_ > 0 && now_ - peak_at_[head_] >= window_) {
        head_ = (head_ + 1) % size;
        --count_;
    }
    while (count_ > 0 && peaks_[(head_ + count_ - 1) % size] <= k) --count_;
    // Expiry leaves at most window_ - 1 entries, so the ring has room for this one.
    peaks_[(head_ + count_) % size] = k;
    peak_at_[(head_ + count_) % size] = now_;
    ++count_;
    ++now_;
    return peaks_[head_];
}

void Gate::set_params(const ParamMap& params) {
    const auto rows = records::gate().params;
    threshold_ = db_to_gain(row_value(params, rows, "threshold_db"));
    floor_ = db_to_gain(row_value(params, rows, "range_db"));
    attack_ = time_coefficient(row_value(params, rows, "attack_ms"), sample_rate_);
    release_ = time_coefficient(row_value(params, rows, "release_ms"), sample_rate_);
    // Negative, NaN or non-finite products give no hold rather than an undefined conversion.
    const float hold = sample_rate_ * float(row_value(params, rows, "hold_ms")) * 0.001f;
    // 1.8e19 lies just under 2^64, the limit of the conversion. 10 ms at 48 kHz gives 480 samples.
    hold_len_ = hold > 0.0f && hold < 1.8e19f ? std::uint64_t(hold) : 0;
}

void Gate::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = block_frames(left, right);
    const bool keyed = key_in_use(ctx, n);

    for (std::size_t i = 0; i < n; ++i) {
        const float p = std::max(std::abs(left[i]), std::abs(right[i]));
        const float k = keyed ? std::max(std::abs(ctx.sidechain->left[i]), std::abs(ctx.sidechain->right[i])) : p;
        traces_.feed(2, keyed ? k : 0.0f);

        float target;
        // detect advances its clock, so it must run exactly once per sample. At 48 kHz with a
        // 480-sample hold, the target stays 1 for 1200 + 480 = 1680 samples after the last loud
        // one.
        if (detect(k) >= threshold_) {
            hold_ = hold_len_;
            target = 1.0f;
        } else if (hold_ > 0) {
            --hold_;
            target = 1.0f;
        } else {
            target = floor_;
        }
        const float c = target > gain_ ? attack_ : release_;
        // With c = 0.9, gain 1 and target 0.01, the next gain is 0.01 + 0.9 × 0.99 = 0.901.
        gain_ = target + c * (gain_ - target);

        left[i] *= gain_;
        right[i] *= gain_;
        traces_.feed(0, p);
        traces_.feed(1, p * gain_);
    }
    traces_.hub().set_meter(0, -20.0f * std::log10(std::max(gain_, 1e-9f)));
    traces_.hub().set_meter(1, keyed ? 1.0f : 0.0f);
}

void Gate::reset() noexcept {
    gain_ = 1.0f;
    hold_ = 0;
    // Old ring contents can stay: with count_ at 0 nothing reads them before they are overwritten.
    head_ = count_ = 0;
    now_ = 0;
}

}  // namespace dsp::builtin
