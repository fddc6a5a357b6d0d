/*
 * Turns level changes into gain: process updates three followers, weighs the gaps between them in
 * dB and smooths the resulting gain. A ratio of levels does not depend on loudness, so quiet and
 * loud hits are shaped alike. All state carries over between blocks until reset.
 */
#include "dsp/more/transient.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::more {
namespace {

// One-pole factor of a time constant in seconds at the given rate.
float pole(float seconds, float rate) noexcept { return std::exp(-1.0f / (seconds * rate)); }

// The distance to x shrinks by the factor c per call: from 0 towards 1 with c = 0.9 the result is
// 0.1.
float follow(float env, float x, float up, float down) noexcept {
    const float c = x > env ? up : down;
    return x + c * (env - x);
}

float to_db(float v) noexcept { return 20.0f * std::log10(std::max(v, 1e-9f)); }

}  // namespace

Transient::Transient() : TracedProcessor(tap::Traces(3, 0).make_signed(2)) {}

void Transient::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
}

void Transient::set_params(const ParamMap& params) {
    const auto rows = records::transient().params;
    set_amounts(float(row_value(params, rows, "attack_db")), float(row_value(params, rows, "sustain_db")));
}

void Transient::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    const float rate = sample_rate_;
    // Fast and slow share their fall, so only a rise opens a gap between them; fast and hold share
    // their rise, so only a fall does.
    const float fast_up = pole(0.0003f, rate);
    const float slow_up = pole(0.018f, rate);
    const float fall = pole(0.06f, rate);
    const float hold_fall = pole(0.45f, rate);
    const float smooth = pole(0.002f, rate);

    for (std::size_t i = 0; i < n; ++i) {
        const float x = std::max(std::abs(left[i]), std::abs(right[i]));
        fast_ = follow(fast_, x, fast_up, fall);
        slow_ = follow(slow_, x, slow_up, fall);
        hold_ = follow(hold_, x, fast_up, hold_fall);
        const float f = to_db(fast_);
        const float s = to_db(slow_);
        const float h = to_db(hold_);
        // 9 dB between the followers gives the full amount: an onset lifts fast above slow, a decay lets fast
        // fall below hold.
        const float attack_w = std::clamp((f - s) / 9.0f, 0.0f, 1.0f);
        const float sustain_w = std::clamp((h - f) / 9.0f, 0.0f, 1.0f);
        // With fast at 0.5 and slow at 0.25 the gap is 6 dB and the weight 0.67, so an attack of 6
        // dB asks for 4 dB.
        const float target = attack_db_ * attack_w + sustain_db_ * sustain_w;
        // New amounts pass through this smoothing too, so changing them makes no jump.
        gain_db_ = target + smooth * (gain_db_ - target);
        const float g = std::pow(10.0f, gain_db_ / 20.0f);
        left[i] *= g;
        right[i] *= g;
        traces_.feed(0, x);
        traces_.feed(1, x * g);
        traces_.feed(2, gain_db_);
    }
    traces_.hub().set_meter(0, gain_db_);
}

void Transient::reset() noexcept {
    fast_ = 0.0f;
    slow_ = 0.0f;
    hold_ = 0.0f;
    gain_db_ = 0.0f;
}

}  // namespace dsp::more
