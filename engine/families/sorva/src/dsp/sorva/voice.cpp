#include "dsp/sorva/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/approx.h"
#include "dsp/sorva/fx.h"

namespace dsp::sorva::voice {

Voice::Ladder Voice::ladder(const Settings& s, float octaves) noexcept {
    // The power and the tangent come from double-precision polynomials: rounded to float they are the C
    // library's values but for the rare argument whose result lies at a rounding boundary.
    Ladder l;
    l.fc = std::clamp(261.6256f * float(approx::exp2(double(octaves))), 8.0f, 0.45f * s.rate);
    const float g =
        float(approx::tan_below_half_pi(std::numbers::pi * double(std::clamp(l.fc / s.rate, 1e-6f, 0.49f))));
    const double gd = g;
    const double G = gd / (1.0 + gd);
    l.G = G;
    l.G2 = G * G;
    l.G3 = G * G * G;
    l.over_1g = 1.0 / (1.0 + gd);
    const double k = s.loop_gain;
    l.over_den = 1.0 / (1.0 + k * G * G * G * G);
    l.loop_over = k * l.over_1g * l.over_den;
    l.hold = 1.0 - G;
    return l;
}

void Voice::step4(const Settings& s, env::Env& fenv, env::Env& aenv, float (&out)[4]) noexcept {
    // The envelopes and the cutoffs they set do not hang on the audio, so the four samples' ladder
    // coefficients are made first, off the path that runs from one sample's filter output to the next; a
    // cutoff that holds (a settled envelope, a drift that moves every 32 output samples) is designed once.
    float fe[4], ae[4], octaves[4];
    for (float& v : fe) v = fenv.step();
    for (float& v : ae) v = aenv.step();
    for (int j = 0; j < 4; ++j) octaves[j] = s.base_cutoff + s.env_octaves * fe[j];
    if (!(s.loop_gain == last_loop_gain_ && s.rate == last_rate_)) {
        last_octaves_ = __builtin_nanf("");
        last_loop_gain_ = s.loop_gain;
        last_rate_ = s.rate;
    }
    Ladder lad[4];
    for (int j = 0; j < 4; ++j) {
        if (!(octaves[j] == last_octaves_)) {
            last_octaves_ = octaves[j];
            last_ = ladder(s, octaves[j]);
        }
        lad[j] = last_;
    }
    cutoff_hz_ = lad[3].fc;

    // The voice's state lives in locals for the four samples, so that its recursions stay in registers.
    std::array<osc::Osc, 3> oscs = osc_;
    std::array<double, 4> st = stage_;
    float last4 = last4_, loop_dc = loop_dc_, sub_phase = sub_phase_;
    float b0 = b0_, b1 = b1_, b2 = b2_;
    std::uint32_t noise_state = noise_;
    const float dc_step = 62.831853f / s.rate;
    const int tap = s.tap;
    float result[4];
    for (int j = 0; j < 4; ++j) {
        // A source at level 0 adds nothing: its sample is not made (its phase still moves).
        const float o1 = s.level[0] != 0.0f ? oscs[0].value(s.mix[0], s.increment[0]) : 0.0f;
        const float o2 = s.level[1] != 0.0f ? oscs[1].value(s.mix[1], s.increment[1]) : 0.0f;
        const float o3 = s.level[2] != 0.0f ? oscs[2].value(s.mix[2], s.increment[2]) : 0.0f;

        float f = 0.0f, unused = 0.0f;
        const bool wrapped = oscs[0].advance(s.increment[0], f);
        const bool wrapped2 = oscs[1].advance(s.increment[1], unused);
        if (s.sync && wrapped) {
            // Restart osc 2 where osc 1 wrapped inside the sample; the step it makes is smoothed next sample.
            osc::Osc& b = oscs[1];
            float q = b.phase - s.increment[1] * f;
            q -= std::floor(q);
            float jump = osc::naive(s.mix[1], 0.0f) - osc::naive(s.mix[1], q);
            // At its new phase osc 2's own edge correction already smooths the step of a wrap (saw down by 2,
            // pulse up by 2); when it did not wrap by itself, only the rest of the reset's step is left to smooth.
            if (!wrapped2) jump -= 2.0f * s.mix[1].pulse - 2.0f * s.mix[1].saw;
            const float p = s.increment[1] * f;
            b.phase = p - std::floor(p);
            if (std::abs(jump) > 1e-6f) {
                b.sync_pending = 1;
                b.jump = jump;
                b.fraction = f;
            }
        }
        oscs[2].advance(s.increment[2], unused);

        float sub = 0.0f;
        if (s.level[3] != 0.0f) {
            if (s.sub_sine) {
                sub = std::sin(2.0f * std::numbers::pi_v<float> * sub_phase);
            } else {
                float half = sub_phase + 0.5f;
                half -= std::floor(half);
                sub = (sub_phase < 0.5f ? 1.0f : -1.0f) + 2.0f * osc::blep(sub_phase, s.sub_increment) -
                      2.0f * osc::blep(half, s.sub_increment);
            }
        }
        sub_phase += s.sub_increment;
        if (sub_phase >= 1.0f) sub_phase -= std::floor(sub_phase);

        const float w = env::uniform(noise_state);
        float noise;
        if (s.pink) {
            b0 = 0.99765f * b0 + 0.0990460f * w;
            b1 = 0.96300f * b1 + 0.2965164f * w;
            b2 = 0.57000f * b2 + 1.0526913f * w;
            noise = (b0 + b1 + b2 + 0.1848f * w) * 0.25f * 2.2f;
        } else {
            noise = 0.7f * w;
        }

        float m = 0.45f * (s.level[0] * o1 + s.level[1] * o2 + s.level[2] * o3 + s.level[3] * sub + s.level[4] * noise);
        // The loop takes the filter's output without its DC (a one-pole high-pass near 10 Hz): its gain at DC is
        // above 1, so a DC path would latch the loop into a constant offset instead of adding growl.
        loop_dc += dc_step * (last4 - loop_dc);
        if (s.feedback != 0.0f) m += s.feedback * fx::fast_tanh(1.6f * (last4 - loop_dc));
        const float x = fx::fast_tanh(s.drive * m);

        // Zero-delay-feedback ladder in 64-bit: the loop is solved for the input of the first stage. The newest
        // stage state enters last and each stage is one fused step from its input, o = (1 - G) s + G in, so
        // the path from one sample's ladder to the next is short.
        const Ladder& l = lad[j];
        const double G = l.G;
        const double S = (l.G3 * st[0] + l.G2 * st[1] + G * st[2]) + st[3];
        double in = fx::fast_tanh(float(s.compensation * double(x) * l.over_den - l.loop_over * S));
        float y[4];
        for (int i = 0; i < 4; ++i) {
            const double o = std::fma(G, in, l.hold * st[i]);
            st[i] = std::fma(2.0, o, -st[i]);  // o + v, v = o - s
            y[i] = float(o);
            in = o;
        }
        last4 = y[3];
        const float tapped = tap == 3 ? y[3] : tap == 2 ? y[2] : tap == 1 ? y[1] : y[0];

        float v = s.makeup * tapped * ae[j] * s.amp * 4.5f;
        if (s.out_drive > 1e-5f) {
            const float d = fx::fast_tanh(s.out_pre * v) * s.out_post;
            v += (d - v) * s.out_blend;
        }
        result[j] = v;
    }
    osc_ = oscs;
    stage_ = st;
    last4_ = last4;
    loop_dc_ = loop_dc;
    sub_phase_ = sub_phase;
    b0_ = b0;
    b1_ = b1;
    b2_ = b2;
    noise_ = noise_state;
    for (int j = 0; j < 4; ++j) out[j] = result[j];
}

void Voice::clear_filter() noexcept {
    stage_.fill(0.0);
    last4_ = 0.0f;
    loop_dc_ = 0.0f;
}

}  // namespace dsp::sorva::voice
