#include "dsp/classic/opto.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/knee.h"
#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::classic {
namespace {

float per_second(float seconds, float rate) noexcept { return std::exp(-1.0f / (seconds * rate)); }

// The slow stage's release time in seconds: 1 s for a cell that has barely worked, up to 5 s after a long,
// heavy passage.
float slow_release_seconds(float history) noexcept { return 1.0f + 4.0f * std::clamp(history, 0.0f, 1.0f); }

// tanh(0.3) and 1 / (1 - tanh(0.3)^2): the warmth stage's bias and the slope that brings it back to unity.
constexpr float kTanhBias = 0.29131263f;
constexpr float kBiasSlope = 1.0927327f;

// The warmth stage's drive and its output scale, which brings its small-signal gain back to unity.
float warmth_drive(float warmth) noexcept { return 0.05f + 0.9f * warmth; }
float warmth_scale(float k) noexcept { return 0.5f / k * kBiasSlope; }

}  // namespace

Opto::Opto() : TracedProcessor(tap::Traces(3, 0)) {}

double Opto::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    // The warmth stage, (tanh(0.3 + 2 k x) - tanh(0.3)) 0.5 / k x kBiasSlope, reaches (1 + tanh(0.3)) of that
    // scale at most; nothing follows the blocker but the mix.
    const float k = warmth_drive(std::clamp(float(row_value(params, records::opto().params, "warmth")), 0.0f, 1.0f));
    return DcBlocker::ring_seconds(sample_rate, (1.0 + kTanhBias) * warmth_scale(k), 1.0);
}

void Opto::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float glide = 1.0f - std::exp(-1.0f / (0.025f * sample_rate));
    for (Smoother* s : {&threshold_, &makeup_, &mix_, &warmth_, &limit_}) s->coefficient = glide;
    detector_attack_ = per_second(0.0005f, sample_rate);
    detector_release_ = per_second(0.015f, sample_rate);
    fast_attack_ = per_second(0.01f, sample_rate);
    fast_release_ = per_second(0.06f, sample_rate);
    slow_attack_ = per_second(0.8f, sample_rate);
    history_rise_ = per_second(3.0f, sample_rate);
    history_decay_ = per_second(8.0f, sample_rate);
    dc_left_.prepare(sample_rate);
    dc_right_.prepare(sample_rate);
    traces_.prepare(sample_rate);
    applied_ = false;
}

void Opto::set_params(const ParamMap& params) {
    const auto rows = records::opto().params;
    const float reduction = std::clamp(float(row_value(params, rows, "peak_reduction")), 0.0f, 1.0f);
    threshold_.target = 6.0f - 52.0f * reduction;
    makeup_.target = builtin::db_to_gain(row_value(params, rows, "gain_db"));
    mix_.target = std::clamp(float(row_value(params, rows, "mix")), 0.0f, 1.0f);
    warmth_.target = std::clamp(float(row_value(params, rows, "warmth")), 0.0f, 1.0f);
    limit_.target = row_value(params, rows, "limit") > 0.5 ? 1.0f : 0.0f;
    if (!applied_) {
        for (Smoother* s : {&threshold_, &makeup_, &mix_, &warmth_, &limit_}) s->settle();
        applied_ = true;
    }
}

void Opto::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    // The tail's length is taken from the history as it stands at the start of the block.
    const float slow_release = per_second(slow_release_seconds(history_), sample_rate_);

    for (std::size_t i = 0; i < n; ++i) {
        const float threshold = threshold_.step_landing();
        const float makeup = makeup_.step_landing();
        const float mix = mix_.step_landing();
        const float warmth = warmth_.step_landing();
        const float limit = std::clamp(limit_.step_landing(), 0.0f, 1.0f);

        const float dry_l = left[i];
        const float dry_r = right[i];
        const float p = std::max(std::abs(dry_l), std::abs(dry_r));
        traces_.feed(0, p);

        // About 3:1 with a 12 dB knee when compressing, about 12:1 with a 5 dB knee when limiting.
        const float slope = 0.667f + 0.25f * limit;
        const float width = 12.0f - 7.0f * limit;

        detector_ = p + (p > detector_ ? detector_attack_ : detector_release_) * (detector_ - p);
        if (detector_ < 1e-9f) detector_ = 0.0f;
        const float over = 20.0f * std::log10(std::max(detector_, 1e-9f)) - threshold;
        const float g = builtin::soft_knee(over, slope, width);

        fast_ = g + (g > fast_ ? fast_attack_ : fast_release_) * (fast_ - g);
        if (fast_ < 1e-6f) fast_ = 0.0f;
        slow_ = g + (g > slow_ ? slow_attack_ : slow_release) * (slow_ - g);
        if (slow_ < 1e-6f) slow_ = 0.0f;

        // The history rises only under real work (over 1 dB), towards how hard it is, and fades otherwise.
        if (g > 1.0f) {
            const float t = std::min(g / 12.0f, 1.0f);
            if (t > history_) history_ = t + history_rise_ * (history_ - t);
        } else {
            history_ *= history_decay_;
            if (history_ < 1e-6f) history_ = 0.0f;
        }

        applied_db_ = std::max(fast_, 0.5f * slow_);
        traces_.feed(2, applied_db_);
        const float q = std::pow(10.0f, -applied_db_ / 20.0f) * makeup;

        const float k = warmth_drive(warmth);
        const float scale = warmth_scale(k);
        const float yl = (std::tanh(0.3f + 2.0f * k * dry_l * q) - kTanhBias) * scale;
        const float yr = (std::tanh(0.3f + 2.0f * k * dry_r * q) - kTanhBias) * scale;

        const float zl = dc_left_.process(yl);
        const float zr = dc_right_.process(yr);
        const float out_l = dry_l + mix * (zl - dry_l);
        const float out_r = dry_r + mix * (zr - dry_r);
        left[i] = out_l;
        right[i] = out_r;
        traces_.feed(1, std::max(std::abs(out_l), std::abs(out_r)));
    }
    traces_.hub().set_meter(0, applied_db_);
    traces_.hub().set_meter(1, history_);
    traces_.hub().set_meter(2, slow_release_seconds(history_));
    traces_.hub().set_meter(3, 0.5f * slow_);
}

void Opto::reset() noexcept {
    dc_left_.clear();
    dc_right_.clear();
    detector_ = 0.0f;
    fast_ = 0.0f;
    slow_ = 0.0f;
    history_ = 0.0f;
    applied_db_ = 0.0f;
}

}  // namespace dsp::classic
