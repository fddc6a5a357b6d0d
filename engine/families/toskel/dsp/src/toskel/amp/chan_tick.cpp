// The chain of an amp channel, sample by sample or a block at a time.
#include <algorithm>
#include <array>
#include <cmath>

#include "toskel/amp/chan.h"
#include "toskel/amp/stage_curve.h"

namespace toskel::amp {
namespace {

// Transposed direct form II, as every section of the chain runs.
inline float run(dsp::Biquad& s, float x) noexcept {
    const float y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    return y;
}

// Network inputs this small become exact zeros: keeps the networks out of denormal numbers.
inline float floor_tiny(float v) noexcept { return std::abs(v) < 1e-18f ? 0.0f : v; }

constexpr float kGuard = 1e-20f;  // keeps recursive states out of denormal numbers

}  // namespace

float Chan::stage(std::size_t i, float u, const Voicing& v) noexcept {
    const float bias = v.bias[i];
    const float hard = v.hardness[i];
    if (bias != rest_bias_[i] || hard != rest_hard_[i]) {  // a row other than the configured one
        rest_bias_[i] = bias;
        rest_hard_[i] = hard;
        rest_[i] = stage_curve(bias, hard);
    }
    return stage_curve(stage_gain_[i] * u + bias, hard) - rest_[i];
}

float Chan::before_network(float u, const Voicing& v) noexcept {
    const float p = run(push_, run(tight_, u));
    const std::uint32_t stages = std::min<std::uint32_t>(v.stages, 3);

    float y = p;
    if (stages > 0) {
        const float lo = run(low_split_, p);
        drive_peak_ = std::max(drive_peak_, std::abs(p * stage_gain_[0]));
        const float sag = params_.sag;
        float out = 0.0f;
        for (int k = 0; k < 4; ++k) {
            float s = os_.up(p, k != 0);
            s = stage(0, s, v);
            if (stages >= 2) {
                hp1_ += c_low_ * (s - hp1_) + kGuard;
                s -= hp1_;
                lp1_ += c_high_ * (s - lp1_);
                s = stage(1, lp1_, v);
            }
            if (stages == 3) {
                hp2_ += c_low_ * (s - hp2_) + kGuard;
                s -= hp2_;
                lp2_ += c_high_ * (s - lp2_);
                s = stage(2, lp2_, v);
            }
            const float mag = std::abs(s);
            sag_env_ += (mag - sag_env_) * (mag > sag_env_ ? attack_ : release_) + kGuard;
            const float gain = 1.0f / (1.0f + 1.6f * sag * sag_env_);
            s *= gain;
            if (v.clip > 0.0f) s = std::tanh(v.clip * s) / v.clip;
            const float d = os_.down(s);
            if (k == 0) {  // the other sub-steps only advance the decimation filter
                out = d;
                sag_gain_ = gain;
            }
        }
        y = out - dc_in_ + 0.9975f * dc_out_;
        dc_in_ = out;
        dc_out_ = y + kGuard;
        y = 0.5f * y + 3.0f * params_.low_clean * lo;
    }
    return y;
}

float Chan::nam_input(float y) noexcept {
    const float n = y * params_.gain;
    drive_peak_ = std::max(drive_peak_, std::abs(n));
    return floor_tiny(n);
}

float Chan::learned_step(float u, float y) noexcept {
    if (learned->solo()) {
        const std::array<float, 3> in{floor_tiny(y * params_.gain), 0.0f, 0.0f};
        return learned->tick(in);
    }
    const std::array<float, 3> in{floor_tiny(u), floor_tiny(y), 0.0f};
    return y + learned->tick(in);
}

float Chan::after_network(float y, float cab_blend, float level) noexcept {
    y = run(tone_[3], run(tone_[2], run(tone_[1], run(tone_[0], y))));
    cab.push(y);
    if (cab_blend > 0.0005f) y = (1.0f - cab_blend) * y + cab_blend * cab.dot();
    return y * level;
}

float Chan::tick(float x, const ChanParams& params, const Voicing& v) noexcept {
    const float u = x * params.input;
    float y = before_network(u, v);
    if (nam)
        y = nam->tick(nam_input(y));
    else if (learned)
        y = learned_step(u, y);
    return after_network(y, params.cab_blend, params.level);
}

void Chan::process(float* x, std::size_t n, const float* input, const float* cab_blend, const float* level,
                   const Voicing& v) noexcept {
    std::array<float, kBlock> u;
    std::array<float, kBlock> y;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t f = std::min(kBlock, n - i0);
        for (std::size_t i = 0; i < f; ++i) {
            u[i] = x[i0 + i] * input[i0 + i];
            y[i] = before_network(u[i], v);
        }
        if (nam) {
            for (std::size_t i = 0; i < f; ++i) y[i] = nam_input(y[i]);
            nam->process(y.data(), y.data(), f);
        } else if (learned) {
            for (std::size_t i = 0; i < f; ++i) y[i] = learned_step(u[i], y[i]);
        }
        for (std::size_t i = 0; i < f; ++i) x[i0 + i] = after_network(y[i], cab_blend[i0 + i], level[i0 + i]);
    }
}

void Chan::process_pair(Chan& a, Chan& b, float* xa, float* xb, std::size_t n, const float* input,
                        const float* cab_blend, const float* level, const Voicing& v) noexcept {
    if (!a.nam || !b.nam) {
        a.process(xa, n, input, cab_blend, level, v);
        b.process(xb, n, input, cab_blend, level, v);
        return;
    }
    std::array<float, kBlock> ya;
    std::array<float, kBlock> yb;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t f = std::min(kBlock, n - i0);
        for (std::size_t i = 0; i < f; ++i) {
            ya[i] = a.nam_input(a.before_network(xa[i0 + i] * input[i0 + i], v));
            yb[i] = b.nam_input(b.before_network(xb[i0 + i] * input[i0 + i], v));
        }
        nam::Net::process_pair(*a.nam, *b.nam, ya.data(), yb.data(), ya.data(), yb.data(), f);
        for (std::size_t i = 0; i < f; ++i) {
            xa[i0 + i] = a.after_network(ya[i], cab_blend[i0 + i], level[i0 + i]);
            xb[i0 + i] = b.after_network(yb[i], cab_blend[i0 + i], level[i0 + i]);
        }
    }
}

}  // namespace toskel::amp
