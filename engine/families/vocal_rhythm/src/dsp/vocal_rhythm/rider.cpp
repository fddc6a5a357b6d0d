/*
 * Measures the level of the mono sum, moves a gain in dB toward the target and applies it to both
 * channels, all within one sample step of process(). Two one-pole power followers drive it: the
 * faster one decides whether the gate is open, the slower one how far to ride, and the gap between
 * them whether to ride at all. The detector filter shapes the measurement alone, not the audio.
 * prepare() sets the coefficients for the rate and ends in reset(), while set_params() can follow
 * at any time and leaves the followers and the ride as they are.
 */
#include "dsp/vocal_rhythm/rider.h"

#include <algorithm>
#include <cmath>

#include "dsp/flush.h"
#include "dsp/records.h"
#include "dsp/tap/traces.h"

namespace dsp::vocal_rhythm::rider {
namespace {

// Per-sample one-pole factor for a time constant in seconds.
float one_pole(float seconds, float rate) noexcept { return 1.0f - std::exp(-1.0f / (seconds * rate)); }

constexpr float kFloor = 1e-14f;  // -140 dB: levels are floored here before any logarithm

}  // namespace

// Trace 2 carries the ride, which goes below zero for cuts, hence the signed trace.
Rider::Rider() : TracedProcessor(tap::Traces(3, 0).make_signed(2)) {
    prepare(1024, 48000.0f);
    set_params(default_params(records::rider()));
}

void Rider::set_coefficients() noexcept {
    // At 250 ms and 48 kHz this is 1/12000 per sample, so the ride covers about 63 % of a gap in
    // 250 ms.
    speed_c_ = one_pole(speed_ms_ * 0.001f, sample_rate_);
    slow_c_ = one_pole(0.030f, sample_rate_);
    fast_c_ = one_pole(0.008f, sample_rate_);
    decay_c_ = one_pole(0.040f, sample_rate_);
    detector_.set(FilterKind::high_pass, sample_rate_, 80.0f, 0.7071f, 0.0f);
}

void Rider::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    set_coefficients();
    reset();
}

void Rider::set_params(const ParamMap& params) {
    const auto rows = records::rider().params;
    target_ = float(row_value(params, rows, "target_db"));
    // A negative range would put the lower limit of the clamp in process() above the upper one,
    // which std::clamp does not allow.
    range_ = std::max(float(row_value(params, rows, "range_db")), 0.0f);
    gate_ = float(row_value(params, rows, "gate_db"));
    out_target_ = std::pow(10.0f, float(row_value(params, rows, "output_db")) / 20.0f);
    if (!primed_) out_gain_ = out_target_;
    voice_only_ = row_value(params, rows, "voice_only") > 0.5;
    // The 1 ms minimum keeps the divisor in one_pole() above zero.
    const float speed = std::max(float(row_value(params, rows, "speed_ms")), 1.0f);
    if (std::abs(speed - speed_ms_) > 1e-6f) {
        speed_ms_ = speed;
        set_coefficients();
    }
}

void Rider::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    primed_ = true;
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        float m = (left[i] + right[i]) * 0.5f;
        // The offset keeps the filter's input from being exactly zero in digital silence. Its
        // square is 1e-36, far below kFloor, so it does not show in the levels.
        if (voice_only_) m = detector_.process(m + 1e-18f);
        const float m2 = m * m;
        // The powers decay toward 0 in silence: kept out of subnormals (they are floored far above anyway).
        slow_ = flushed(slow_ + (m2 - slow_) * slow_c_);
        fast_ = flushed(fast_ + (m2 - fast_) * fast_c_);
        const float slow_db = 10.0f * std::log10(std::max(slow_, kFloor));
        const float fast_db = 10.0f * std::log10(std::max(fast_, kFloor));
        // The faster level is used so that the gate reacts before the 30 ms level has moved much.
        gated_ = fast_db < gate_;
        if (gated_) {
            // Breath and silence: a boost falls back, a cut is held until the voice returns.
            if (ride_ > 0.0f) ride_ -= ride_ * decay_c_;
        } else if (std::abs(fast_db - slow_db) < 6.0f) {
            // With a target of -18 dB and a level of -27 the gap is 9 dB, limited to 6 by a range
            // of 6. When the input stops, the fast level falls sooner than the slow one, and once
            // they are 6 dB apart the ride no longer chases the fading level.
            const float want = std::clamp(target_ - slow_db, -range_, range_);
            ride_ += (want - ride_) * speed_c_;
        }
        // Otherwise an onset or a sudden drop: the ride holds.
        if (std::abs(ride_) < 1e-6f) ride_ = 0.0f;
        // A fixed step per sample, so this glide has a time constant of about 500 samples at any
        // rate, 10 ms at 48 kHz.
        out_gain_ += (out_target_ - out_gain_) * 0.002f;
        const float total = out_gain_ * std::pow(10.0f, ride_ / 20.0f);
        left[i] *= total;
        right[i] *= total;
        const float level = std::sqrt(std::max(slow_, kFloor));
        traces_.feed(0, level);
        traces_.feed(1, level * total);
        traces_.feed(2, ride_);
    }
    tap::FxTap& hub = traces_.hub();
    // The meters are set once per block from the state after its last sample. The lowest level
    // shown is -140 dB, since the root of kFloor is 1e-7.
    hub.set_meter(0, ride_);
    hub.set_meter(1, gated_ ? 1.0f : 0.0f);
    hub.set_meter(2, 20.0f * std::log10(std::max(std::sqrt(std::max(slow_, kFloor)), 1e-9f)));
}

void Rider::reset() noexcept {
    ride_ = 0.0f;
    detector_.clear();
    slow_ = 0.0f;
    fast_ = 0.0f;
    // Starts gated because both powers are zero, so the gate meter agrees before any sample has
    // played.
    gated_ = true;
    out_gain_ = out_target_;
    primed_ = false;
}

}  // namespace dsp::vocal_rhythm::rider
