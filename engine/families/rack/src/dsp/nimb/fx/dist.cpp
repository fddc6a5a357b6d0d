/*
 * Splits off the lows, drives the rest through a curve, then filters it, removes its DC and adds
 * the lows back. prepare measures the delay of the resampling filters, and run holds the dry
 * signal, the lows and the stepped curves back by that many frames, so that all paths line up when
 * they are summed. One ring position, one step clock and one pair of level followers serve both
 * channels, so they advance once per frame, outside the channel loops.
 */
#include "dsp/nimb/fx/dist.h"

#include <algorithm>
#include <cmath>

#include "dsp/color/saturator_curves.h"

namespace dsp::nimb::fx {

void Dist::prepare(float sample_rate) {
    tone_hz_ = pre_hz_ = 0.0f;
    for (color::Oversampler& os : os_) os.set(kFactor, sample_rate);
    for (color::SteepDecimator& down : down_) down.set(kFactor, sample_rate);
    // The centre of the up and down filters' impulse response is their delay at low frequencies.
    color::Oversampler probe = os_[0];
    color::SteepDecimator probe_down = down_[0];
    probe.clear();
    probe_down.clear();
    double moment = 0.0, sum = 0.0;
    // Sends a single impulse through copies of the filters and takes the centroid of the kept
    // outputs, the sum of t times h over the sum of h. Outputs of 0.25, 0.5 and 0.25 at frames 3,
    // 4 and 5 would give 4.
    for (std::size_t t = 0; t < 256; ++t) {
        float kept = 0.0f;
        for (std::size_t j = 0; j < kFactor; ++j) {
            const float w = probe_down.process(probe.up(t == 0 ? 1.0f : 0.0f, j != 0));
            if (j == 0) kept = w;
        }
        moment += double(t) * double(kept);
        sum += double(kept);
    }
    // A ring of kLateLength slots can look back at most kLateLength - 1 frames, hence the upper
    // limit. The lower one keeps a negative centroid from turning into a huge unsigned value.
    latency_ = std::min<std::size_t>(std::size_t(std::lround(std::max(moment / sum, 0.0))), kLateLength - 1);
    tone_corner_.prepare(sample_rate);
    pre_corner_.prepare(sample_rate);
    reset();
}

void Dist::design(float sample_rate, float tone_hz, float pre_hz) noexcept {
    Biquad tone, pre;
    design_low_pass(tone, sample_rate, tone_hz);
    design_high_pass(pre, sample_rate, pre_hz);
    for (int c = 0; c < 2; ++c) {
        take_coefficients(tone_[c], tone);
        take_coefficients(pre_[c], pre);
    }
}

void Dist::reset() noexcept {
    for (int c = 0; c < 2; ++c) {
        tone_[c].clear();
        pre_[c].clear();
        held_[c] = dc_[c] = 0.0f;
        os_[c].clear();
        down_[c].clear();
        late_x_[c].fill(0.0f);
        late_xh_[c].fill(0.0f);
        late_s_[c].fill(0.0f);
    }
    late_at_ = 0;
    phase_ = in_level_ = out_level_ = 0.0f;
}

void Dist::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx& uc) noexcept {
    const float rate = uc.sample_rate;
    const std::size_t type = choice(v[0], 9);  // 9 and above: the asymmetric curve
    const float drive_db = v[1], tone = v[2], mix = v[3], pre = v[4], dynamics = v[5];
    if (tone != tone_hz_ || pre != pre_hz_) {
        tone_hz_ = tone;
        pre_hz_ = pre;
        tone_corner_.set_target(tone);
        pre_corner_.set_target(pre);
        design(rate, tone_corner_.now(), pre_corner_.now());
    }
    tone_corner_.playing();
    pre_corner_.playing();
    const float t = std::pow(10.0f, drive_db / 20.0f);
    const float d = drive_db / 36.0f;
    // For the bitcrush, drive sets the resolution: 0 dB gives 4096 steps per unit and 36 dB about
    // 5.7.
    const float q = std::exp2(12.0f - 9.5f * d);
    // Frames between two sampled values. At 48 kHz and 36 dB of drive it is 61 for type 8 and 25
    // for the others; at 0 dB it is 1, so each frame is taken.
    const float period = 1.0f + (type == 8 ? 60.0f : 24.0f) * d * rate / 48000.0f;
    // Gives back half of the drive in dB: 24 dB in is followed by about -12 dB. For the folding
    // and sine curves w stops falling at 0.35, reached near 18 dB of drive.
    const float h = 1.0f / std::sqrt(t);
    const float w = std::max(h, 0.35f);
    const float e = std::exp(-75.398224f / rate);
    const float lc = one_pole(0.02f, rate);
    // At 25 Hz or below the high-pass is skipped, xh equals x, and the lows added back later come
    // to zero.
    const bool use_pre = pre > 25.0f;

    const std::size_t n = left.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tone_corner_.gliding() || pre_corner_.gliding()) design(rate, tone_corner_.step(), pre_corner_.step());
        phase_ += 1.0f;
        bool tick = false;
        if (phase_ >= period) {
            // Subtracting the period keeps the fraction, so a period of 24.5 frames holds on
            // average.
            phase_ -= period;
            tick = true;
        }
        float* ch[2] = {&left[i], &right[i]};
        float wet[2];
        float x_in[2];
        float x_out[2];  // the input as late as the wet
        for (int c = 0; c < 2; ++c) {
            const float x = *ch[c];
            x_in[c] = x;
            const float xh = use_pre ? pre_[c].process(x) : x;
            const float u = xh * t;
            // The memoryless curves, at the oversampled rate.
            auto curve = [&](float v) noexcept -> float {
                switch (type) {
                    case 0: case 1: case 2: case 3:
                        return color::saturator::shape(std::uint8_t(type), v) * h;
                    case 4: {
                        const float vv = v + 1.0f;
                        // Folds into a triangle of period 4 that passes through zero: v = 1.5
                        // gives r = 2.5 and a value of 0.5. trunc rounds towards zero, so a
                        // negative remainder is lifted by 4: v = -1.5 gives r = 3.5 and -0.5.
                        float r = vv - 4.0f * std::trunc(vv / 4.0f);
                        if (r < 0.0f) r += 4.0f;
                        return (r < 2.0f ? r - 1.0f : 3.0f - r) * w;
                    }
                    case 6:
                        return (v > 0.0f ? 1.0f - std::exp(-1.6f * v) : 1.2f * pade(std::clamp(v / 2.0f, -3.0f, 3.0f))) * h;
                    case 7:
                        return std::sin(v * float(M_PI) / 2.0f) * w;
                    default:
                        return h * 1.2f * (pade(std::clamp(v + 0.5f, -3.0f, 3.0f)) - 0.46581197f);
                }
            };
            float s;
            // Adding the ring length first keeps the unsigned sum from going below zero: position
            // 2 with a latency of 5 reads slot 29. With a latency of 0 this is the current slot,
            // so each ring is written before it is read.
            const std::size_t back = (late_at_ + kLateLength - latency_) % kLateLength;
            if (type == 5 || type == 8) {
                // The stepped curves, at the base rate and delayed as far as the oversampled ones.
                if (tick) held_[c] = type == 5 ? std::round(xh * q) / q : xh;
                late_s_[c][late_at_] = held_[c];
                s = late_s_[c][back];
                for (std::size_t j = 0; j < kFactor; ++j) down_[c].process(os_[c].up(u, j != 0));  // keeps them running
            } else {
                s = 0.0f;
                for (std::size_t j = 0; j < kFactor; ++j) {
                    const float shaped = down_[c].process(curve(os_[c].up(u, j != 0)));
                    // One output in four is kept, but all four steps must run because the
                    // decimator carries state between them.
                    if (j == 0) s = shaped;
                }
            }
            late_x_[c][late_at_] = x;
            late_xh_[c][late_at_] = xh;
            const float x_late = late_x_[c][back];
            const float xh_late = late_xh_[c][back];
            const float y = tone_[c].process(s);
            dc_[c] += (1.0f - e) * (y - dc_[c]);
            // The first bracket is what the high-pass took out, delayed to meet the shaped signal.
            wet[c] = (x_late - xh_late) + (y - dc_[c]);
            x_out[c] = x_late;
        }
        late_at_ = (late_at_ + 1) % kLateLength;
        in_level_ += (1.0f - lc) * (std::max(std::abs(x_in[0]), std::abs(x_in[1])) - in_level_);
        out_level_ += (1.0f - lc) * (std::max(std::abs(wet[0]), std::abs(wet[1])) - out_level_);
        if (dynamics > 0.0f) {
            // dynamics is the exponent on the level ratio: levels of 0.5 in and 0.25 out give a
            // gain of 2 at dynamics 1 and about 1.41 at 0.5.
            const float k = std::pow(std::clamp(in_level_ / std::max(out_level_, 1e-5f), 0.05f, 8.0f), dynamics);
            wet[0] *= k;
            wet[1] *= k;
        }
        // The blend uses the delayed input, since the current one would comb-filter against the
        // wet. Even at mix 0 the output is therefore latency_ frames late.
        for (int c = 0; c < 2; ++c) *ch[c] = x_out[c] + mix * (wet[c] - x_out[c]);
    }
}

void Dist::meters(std::span<float, 8> out) const noexcept {
    out[0] = in_level_;
    out[1] = out_level_;
}

}  // namespace dsp::nimb::fx
