#include "dsp/sorva/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/approx.h"
#include "dsp/sorva/fx.h"

namespace dsp::sorva::voice {

float Voice::step(const Settings& s, env::Env& fenv, env::Env& aenv) noexcept {
    const float o1 = osc_[0].value(s.mix[0], s.increment[0]);
    const float o2 = osc_[1].value(s.mix[1], s.increment[1]);
    const float o3 = osc_[2].value(s.mix[2], s.increment[2]);

    float f = 0.0f, unused = 0.0f;
    const bool wrapped = osc_[0].advance(s.increment[0], f);
    const bool wrapped2 = osc_[1].advance(s.increment[1], unused);
    if (s.sync && wrapped) {
        // Restart osc 2 where osc 1 wrapped inside the sample; the step it makes is smoothed next sample.
        osc::Osc& b = osc_[1];
        float q = b.phase - s.increment[1] * f;
        q -= std::floor(q);
        float jump = osc::naive(s.mix[1], 0.0f) - osc::naive(s.mix[1], q);
        // At its new phase osc 2's own edge correction already smooths the step of a wrap (saw down by 2, pulse
        // up by 2); when it did not wrap by itself, only the rest of the reset's step is left to smooth.
        if (!wrapped2) jump -= 2.0f * s.mix[1].pulse - 2.0f * s.mix[1].saw;
        const float p = s.increment[1] * f;
        b.phase = p - std::floor(p);
        if (std::abs(jump) > 1e-6f) {
            b.sync_pending = 1;
            b.jump = jump;
            b.fraction = f;
        }
    }
    osc_[2].advance(s.increment[2], unused);

    float sub;
    if (s.sub_sine) {
        sub = std::sin(2.0f * std::numbers::pi_v<float> * sub_phase_);
    } else {
        float half = sub_phase_ + 0.5f;
        half -= std::floor(half);
        sub = (sub_phase_ < 0.5f ? 1.0f : -1.0f) + 2.0f * osc::blep(sub_phase_, s.sub_increment) -
              2.0f * osc::blep(half, s.sub_increment);
    }
    sub_phase_ += s.sub_increment;
    if (sub_phase_ >= 1.0f) sub_phase_ -= std::floor(sub_phase_);

    const float w = env::uniform(noise_);
    float noise;
    if (s.pink) {
        b0_ = 0.99765f * b0_ + 0.0990460f * w;
        b1_ = 0.96300f * b1_ + 0.2965164f * w;
        b2_ = 0.57000f * b2_ + 1.0526913f * w;
        noise = (b0_ + b1_ + b2_ + 0.1848f * w) * 0.25f * 2.2f;
    } else {
        noise = 0.7f * w;
    }

    float m = 0.45f * (s.level[0] * o1 + s.level[1] * o2 + s.level[2] * o3 + s.level[3] * sub + s.level[4] * noise);
    // The loop takes the filter's output without its DC (a one-pole high-pass near 10 Hz): its gain at DC is
    // above 1, so a DC path would latch the loop into a constant offset instead of adding growl.
    loop_dc_ += 62.831853f / s.rate * (last4_ - loop_dc_);
    m += s.feedback * fx::fast_tanh(1.6f * (last4_ - loop_dc_));
    const float x = fx::fast_tanh(s.drive * m);

    const float fe = fenv.step();
    const float ae = aenv.step();

    // The power and the tangent come from double-precision polynomials: rounded to float they are the C
    // library's values but for the rare argument whose result lies at a rounding boundary.
    const float octaves = s.base_cutoff + s.env_octaves * fe;
    const float fc = std::clamp(261.6256f * float(approx::exp2(double(octaves))), 8.0f, 0.45f * s.rate);
    cutoff_hz_ = fc;
    const float g = float(approx::tan_below_half_pi(std::numbers::pi * double(std::clamp(fc / s.rate, 1e-6f, 0.49f))));

    // Zero-delay-feedback ladder in 64-bit: the loop is solved for the input of the first stage.
    const double gd = g;
    const double G = gd / (1.0 + gd);
    double* st = stage_.data();
    const double S = (G * G * G * st[0] + G * G * st[1] + G * st[2] + st[3]) / (1.0 + gd);
    const double k = s.loop_gain;
    double in = fx::fast_tanh(float((s.compensation * double(x) - k * S) / (1.0 + k * G * G * G * G)));
    std::array<float, 4> y{};
    for (int i = 0; i < 4; ++i) {
        const double v = G * (in - st[i]);
        const double out = st[i] + v;
        st[i] = out + v;
        y[i] = float(out);
        in = out;
    }
    last4_ = y[3];

    float out = s.makeup * y[std::size_t(s.tap)] * ae * s.amp * 4.5f;
    if (s.out_drive > 1e-5f) {
        const float d = fx::fast_tanh(s.out_pre * out) * s.out_post;
        out += (d - out) * s.out_blend;
    }
    return out;
}

void Voice::clear_filter() noexcept {
    stage_.fill(0.0);
    last4_ = 0.0f;
    loop_dc_ = 0.0f;
}

}  // namespace dsp::sorva::voice
