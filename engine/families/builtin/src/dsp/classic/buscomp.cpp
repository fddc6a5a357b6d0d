/*
 * Compresses a stereo block with one gain for both channels. The key, optionally high-passed,
 * becomes a level in dB; its overshoot passes through the soft knee to a wanted reduction, which
 * one or two envelopes smooth before makeup and the dry/wet mix. The envelopes persist between
 * blocks and across parameter changes. Time constants and the key filter depend on the rate, so
 * set_params has to follow prepare.
 */
#include "dsp/classic/buscomp.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/knee.h"
#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::classic {

BusComp::BusComp() : TracedProcessor(tap::Traces(4, 0)) {}

void BusComp::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float glide = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    for (Smoother* s : {&threshold_, &slope_, &makeup_, &mix_}) s->coefficient = glide;
    fast_release_ = std::exp(-1.0f / (0.1f * sample_rate));
    slow_release_ = std::exp(-1.0f / (1.2f * sample_rate));
    slow_attack_ = std::exp(-1.0f / (0.4f * sample_rate));
    key_hz_ = 0.0f;  // the key filter is designed again for the new rate
    traces_.prepare(sample_rate);
    // Makes the next set_params settle the smoothers on their targets instead of gliding from old
    // values.
    applied_ = false;
}

void BusComp::set_params(const ParamMap& params) {
    const auto rows = records::buscomp().params;
    threshold_.target = float(row_value(params, rows, "threshold_db"));
    const float ratio = float(snap("buscomp", "ratio", row_value(params, rows, "ratio")));
    // Share of the overshoot to remove: ratio 4 gives 0.75, so 4 dB over the threshold, past the
    // knee, is reduced by 3 dB.
    slope_.target = 1.0f - 1.0f / ratio;
    makeup_.target = builtin::db_to_gain(row_value(params, rows, "makeup_db"));
    mix_.target = std::clamp(float(row_value(params, rows, "mix")), 0.0f, 1.0f);
    attack_ =
        builtin::time_coefficient(snap("buscomp", "attack_ms", row_value(params, rows, "attack_ms")), sample_rate_);
    const float release_s = float(snap("buscomp", "release_s", row_value(params, rows, "release_s")));
    release_ = builtin::time_coefficient(1000.0f * release_s, sample_rate_);

    const bool auto_release = row_value(params, rows, "auto_release") > 0.5;
    // Leaving auto release hands the slow envelope's hold over to the single one, so the reduction goes on
    // from where it stood instead of jumping to the fast envelope.
    if (auto_release_ && !auto_release) fast_ = std::max(fast_, slow_);
    auto_release_ = auto_release;

    const float key_hz = float(row_value(params, rows, "sc_hpf_hz"));
    if (std::abs(key_hz - key_hz_) > 0.001f) {
        key_hz_ = key_hz;
        // A cutoff of 20 Hz counts as off: the sections are still designed and run, but the
        // detector hears the unfiltered key.
        key_filter_ = key_hz > 20.5f;
        key_left_.set(FilterKind::high_pass, sample_rate_, key_hz, 1.0f / 1.414f, 0.0f);
        key_right_.set(FilterKind::high_pass, sample_rate_, key_hz, 1.0f / 1.414f, 0.0f);
    }

    if (!applied_) {
        for (Smoother* s : {&threshold_, &slope_, &makeup_, &mix_}) s->settle();
        applied_ = true;
    }
}

float BusComp::applied_reduction() const noexcept { return auto_release_ ? std::max(fast_, slow_) : fast_; }

void BusComp::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    const bool keyed = builtin::key_in_use(ctx, n);

    for (std::size_t i = 0; i < n; ++i) {
        const float threshold = threshold_.step_landing();
        const float slope = slope_.step_landing();
        const float makeup = makeup_.step_landing();
        const float mix = mix_.step_landing();

        const float l = left[i];
        const float r = right[i];
        traces_.feed(0, std::max(std::abs(l), std::abs(r)));

        // The key sections run on every sample, so switching the filter on finds them already settled.
        float kl = keyed ? ctx.sidechain->left[i] : l;
        float kr = keyed ? ctx.sidechain->right[i] : r;
        const float fl = key_left_.process(kl);
        const float fr = key_right_.process(kr);
        if (key_filter_) {
            kl = fl;
            kr = fr;
        }
        // The louder key channel sets one reduction for both sides, so the stereo balance does not
        // shift.
        const float e = std::max(std::abs(kl), std::abs(kr));
        traces_.feed(3, keyed ? e : 0.0f);

        // The 1e-9 floor keeps silence at -180 dB instead of minus infinity.
        const float over = 20.0f * std::log10(std::max(e, 1e-9f)) - threshold;
        // The knee is 3 dB wide, so reduction starts 1.5 dB below the threshold. Right at it,
        // slope 0.75 gives 0.75 × 1.5² / 6 = 0.28 dB.
        const float g = builtin::soft_knee(over, slope, 3.0f);

        float reduction;
        if (auto_release_) {
            // Both envelopes chase the same wanted reduction and the larger one applies. For a
            // steady 6 dB, the slow one reaches about 0.7 dB after 50 ms but nearly 6 dB after 2
            // s, so a short hit recovers at the 0.1 s rate and long compression at the 1.2 s rate.
            fast_ = g + (g > fast_ ? attack_ : fast_release_) * (fast_ - g);
            // An exponential release only approaches zero, so a tiny remainder is cut off before
            // it shrinks into denormal numbers.
            if (fast_ < 1e-6f) fast_ = 0.0f;
            slow_ = g + (g > slow_ ? slow_attack_ : slow_release_) * (slow_ - g);
            if (slow_ < 1e-6f) slow_ = 0.0f;
            reduction = std::max(fast_, slow_);
        } else {
            fast_ = g + (g > fast_ ? attack_ : release_) * (fast_ - g);
            if (fast_ < 1e-6f) fast_ = 0.0f;
            // The slow envelope follows the single one down, so turning auto release back on brings back no
            // reduction from long ago.
            slow_ = std::min(slow_, fast_);
            reduction = fast_;
        }

        const float q = makeup * std::pow(10.0f, -reduction / 20.0f);
        // Makeup is part of q and so acts on the compressed share only; mix 0 returns the input.
        // With q = 0.7 and mix 0.5 the total gain is 0.85.
        const float out_l = l + mix * (l * q - l);
        const float out_r = r + mix * (r * q - r);
        left[i] = out_l;
        right[i] = out_r;
        traces_.feed(1, std::max(std::abs(out_l), std::abs(out_r)));
        traces_.feed(2, reduction);
    }
    // The meters show the state after the block's last sample, not the block's maximum.
    traces_.hub().set_meter(0, applied_reduction());
    traces_.hub().set_meter(1, keyed ? 1.0f : 0.0f);
    traces_.hub().set_meter(2, auto_release_ ? slow_ : 0.0f);
}

void BusComp::reset() noexcept {
    // Parameters, smoothers and the filter design are kept, so processing can go on without
    // another set_params.
    fast_ = 0.0f;
    slow_ = 0.0f;
    key_left_.clear();
    key_right_.clear();
}

}  // namespace dsp::classic
