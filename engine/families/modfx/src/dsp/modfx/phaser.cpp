#include "dsp/modfx/phaser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/records.h"

namespace dsp::modfx {

Phaser::Phaser() : TracedProcessor(tap::Traces(2, 0)) {}

void Phaser::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float c = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    for (Smoother* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->coefficient = c;
    traces_.prepare(sample_rate);
    reset();
}

void Phaser::set_params(const ParamMap& params) {
    const auto rows = records::phaser().params;
    const double stages = std::round(row_value(params, rows, "stages"));  // halves away from zero
    const unsigned count = unsigned(std::clamp(std::isnan(stages) ? 6.0 : stages, 2.0, 12.0));
    // The first parameters land at once; a later change of the stage count fades between the two chains.
    if (!configured_) {
        count_ = previous_count_ = count;
        configured_ = true;
    } else if (count != count_) {
        previous_count_ = count_;
        count_ = count;
        crossfade_ = 1.0f;
    }
    free_hz_ = float(row_value(params, rows, "rate_hz"));
    sync_ = float(row_value(params, rows, "sync"));
    depth_.set_target(float(row_value(params, rows, "depth")));
    feedback_.set_target(float(row_value(params, rows, "feedback")));
    center_.set_target(float(row_value(params, rows, "center_hz")));
    spread_.set_target(float(row_value(params, rows, "spread")) / 360.0f);
    mix_.set_target(float(row_value(params, rows, "mix")));
}

void Phaser::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const ClockBlock clk = clock_.block(ctx, n, sample_rate_, free_hz_, sync_);
    const float fade_step = 1.0f / (0.01f * sample_rate_);
    const float top = 0.45f * sample_rate_;
    constexpr float pi = std::numbers::pi_v<float>;
    float last_freq = 0.0f;
    float* io[2] = {left.data(), right.data()};

    for (std::size_t i = 0; i < n; ++i) {
        const float depth = depth_.step();
        const float feedback = feedback_.step();
        const float center = center_.step();
        const float spread = spread_.step();
        const float mix = mix_.step();
        crossfade_ = std::max(crossfade_ - fade_step, 0.0f);
        const float p = float(frac(clk.phase + double(i) * clk.increment));
        float in_peak = 0.0f, out_peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float x = io[c][i];
            float q = p + float(c) * spread;
            q -= std::floor(q);
            const float l = std::sin(2.0f * pi * q - pi / 2.0f);
            const float f = std::clamp(center * std::exp2(2.5f * depth * l), 20.0f, top);
            if (c == 0) last_freq = f;
            const float t = std::tan(pi * f / sample_rate_);
            const float a = (t - 1.0f) / (t + 1.0f);
            float u = x + feedback * fb_state_[c];
            std::array<float, kMaxStages> outs;
            for (std::size_t s = 0; s < kMaxStages; ++s) {
                Stage& st = stages_[c][s];
                const float y = a * u + st.in - a * st.out;
                st.in = flushed(u);
                st.out = flushed(y);
                outs[s] = y;
                u = y;
            }
            const float wet = (1.0f - crossfade_) * outs[count_ - 1] + crossfade_ * outs[previous_count_ - 1];
            fb_state_[c] = flushed(wet);
            const float y = (1.0f - mix) * x + mix * wet;
            io[c][i] = y;
            in_peak = std::max(in_peak, std::abs(x));
            out_peak = std::max(out_peak, std::abs(y));
        }
        traces_.feed(0, in_peak);
        traces_.feed(1, out_peak);
    }
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, float(clock_.phase()));
    hub.set_meter(1, clk.rate_hz);
    hub.set_meter(2, last_freq);
}

void Phaser::reset() noexcept {
    for (Smoother* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->settle();
    stages_ = {};
    fb_state_ = {};
    crossfade_ = 0.0f;
    previous_count_ = count_;
    clock_.clear();
}

}  // namespace dsp::modfx
