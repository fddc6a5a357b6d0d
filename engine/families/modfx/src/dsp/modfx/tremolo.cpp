/*
 * Multiplies each sample by a gain that chases a curve computed from the block's clock phase.
 * set_params stores smoother targets and the gain coefficient; process steps them frame by frame,
 * and the two gains and the clock carry over between blocks. The coefficient uses the stored rate,
 * so set_params has to follow prepare for a new rate to reach it.
 */
#include "dsp/modfx/tremolo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/records.h"

namespace dsp::modfx {

Tremolo::Tremolo() : TracedProcessor(tap::Traces(2, 0)) {}

void Tremolo::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    // Per-sample step of a 15 ms one-pole glide: at 48 kHz that spans 720 samples, so c is about
    // 0.0014.
    const float c = 1.0f - std::exp(-1.0f / (0.015f * sample_rate));
    for (Smoother* s : {&depth_, &offset_, &mix_}) s->coefficient = c;
    traces_.prepare(sample_rate);
    reset();
}

void Tremolo::set_params(const ParamMap& params) {
    const auto rows = records::tremolo().params;
    free_hz_ = float(row_value(params, rows, "rate_hz"));
    sync_ = float(row_value(params, rows, "sync"));
    const double shape = std::round(row_value(params, rows, "shape"));
    shape_ = shape > 0.0 ? unsigned(std::min(shape, 3.0)) : 0u;  // negatives and NaN give the sine
    depth_.set_target(float(row_value(params, rows, "depth")));
    offset_.set_target(float(row_value(params, rows, "phase")) / 360.0f);
    mix_.set_target(float(row_value(params, rows, "mix")));
    // The 0.05 ms floor keeps the divisor below above zero; at 48 kHz it still gives a coefficient
    // near 0.34.
    const float smooth_ms = std::max(float(row_value(params, rows, "smooth_ms")), 0.05f);
    gain_coefficient_ = 1.0f - std::exp(-1.0f / (smooth_ms * 0.001f * sample_rate_));
}

void Tremolo::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const ClockBlock clk = clock_.block(ctx, n, sample_rate_, free_hz_, sync_);
    constexpr float pi = std::numbers::pi_v<float>;
    float* io[2] = {left.data(), right.data()};

    for (std::size_t i = 0; i < n; ++i) {
        // Landing glides: a moved depth of 1 silences the troughs as one set before the start does.
        const float depth = depth_.step_landing();
        const float offset = offset_.step_landing();
        const float mix = mix_.step_landing();
        // Computed from the block's start instead of summed, so rounding does not build up over
        // the frames.
        const float p = float(frac(clk.phase + double(i) * clk.increment));
        float in_peak = 0.0f, out_peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float x = io[c][i];
            float q = p + (c == 0 ? 0.0f : offset);
            // Wraps into one cycle for offsets of either sign: 0.8 + 0.5 becomes 0.3.
            q -= std::floor(q);
            float l;
            switch (shape_) {
                case 0: l = std::sin(2.0f * pi * q - pi / 2.0f); break;
                case 1: l = 1.0f - 4.0f * std::abs(q - 0.5f); break;
                case 2: l = q < 0.5f ? 1.0f : -1.0f; break;
                default: l = 1.0f - 2.0f * q; break;
            }
            // Maps the curve's -1..1 to a gain of 1 - depth..1: at depth 0.6 the trough is 0.4 and
            // the crest stays 1.
            const float target = 1.0f - depth * (0.5f - 0.5f * l);
            gain_[c] += gain_coefficient_ * (target - gain_[c]);
            const float y = x * ((1.0f - mix) + mix * gain_[c]);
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
    hub.set_meter(2, gain_[0]);
    hub.set_meter(3, gain_[1]);
}

void Tremolo::reset() noexcept {
    gain_ = {1.0f, 1.0f};
    clock_.clear();
    for (Smoother* s : {&depth_, &offset_, &mix_}) s->settle();
}

}  // namespace dsp::modfx
