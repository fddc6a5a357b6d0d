/*
 * Turns parameter values and a voicing row into the coefficients and constants that the per-sample
 * chain reads, and copies, clears or flushes the chain's running state. The constructor fixes what
 * depends on the rate alone: the DC pole and the 4x oversampler's two chains. configure() derives
 * the rest and must run before audio for the designs to apply. It skips repeated work by comparing
 * with the values it stored last.
 */
#include "toskel/amp/chan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toskel/amp/stage_curve.h"

namespace toskel::amp {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Coefs {
    double b0, b1, b2, a0, a1, a2;
};

dsp::Coefficients normalised(const Coefs& c) noexcept {
    return {c.b0 / c.a0, c.b1 / c.a0, c.b2 / c.a0, c.a1 / c.a0, c.a2 / c.a0};
}

// Corners at or above 10 Hz and at most 0.49 x rate; a NaN corner sits at 10 Hz.
double corner(double f, double nyq) noexcept { return f >= 10.0 ? std::min(f, nyq) : 10.0; }

// Each design is held above the corners too low against the rate for 32-bit coefficients (dsp::fits_32_bits).
void high_pass(dsp::Biquad& s, double f, double rate, double q_div) noexcept {
    // The design uses at, the corner held_design passes in, which can differ from f. q_div is
    // twice the Q, so 1.414 gives a Q of 0.707.
    s.store(dsp::held_design(f, 0.49 * rate, [&](double at) {
        const double w = kTwoPi * at / rate, c = std::cos(w), alpha = std::sin(w) / q_div;
        return normalised({(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha});
    }));
}

void low_pass(dsp::Biquad& s, double f, double rate, double q_div) noexcept {
    s.store(dsp::held_design(f, 0.49 * rate, [&](double at) {
        const double w = kTwoPi * at / rate, c = std::cos(w), alpha = std::sin(w) / q_div;
        return normalised({(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha});
    }));
}

void peak(dsp::Biquad& s, double f, double rate, double q_div, double db) noexcept {
    s.store(dsp::held_design(f, 0.49 * rate, [&](double at) {
        const double w = kTwoPi * at / rate, c = std::cos(w), alpha = std::sin(w) / q_div;
        // a is the square root of the linear peak gain: 6 dB gives a = 1.41 and a centre gain of
        // 2.0. At 0 dB numerator and denominator match and the section passes its input unchanged.
        const double a = std::pow(10.0, db / 40.0);
        return normalised({1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a});
    }));
}

}  // namespace

// The output DC blocker's corner is 19.1 Hz at every rate: a pole of 0.9975 at 48 kHz.
Chan::Chan(float rate) : rate_(rate), dc_pole_(float(std::pow(0.9975, 48000.0 / double(rate)))) {
    dsp::color::Oversampler os;
    os.set(4, rate);
    os_up_ = os.up_chain();
    os_down_ = os.down_chain();
}

void Chan::configure(const ChanParams& p, const Voicing& v, bool bass) noexcept {
    const std::uint8_t instrument = bass ? 1 : 0;
    // The voicing row is not compared, so a new row with equal values takes effect only after
    // invalidate().
    if (instrument_ != kUnconfigured && instrument == instrument_ && p == params_) return;

    const double r = rate_;
    const double nyq = 0.49 * r;
    high_pass(tight_, corner(p.tight_hz, nyq), r, 1.414);
    peak(push_, std::min(bass ? 600.0 : 800.0, nyq), r, 1.0, p.push_db);
    low_pass(low_split_, std::min(160.0, nyq), r, 1.414);
    tone_[0].set(dsp::FilterKind::low_shelf, rate_, bass ? 80.0f : 130.0f, 0.707f, p.bass_db);
    peak(tone_[1], std::min(bass ? 500.0 : 650.0, nyq), r, 1.4, p.mid_db);
    tone_[2].set(dsp::FilterKind::high_shelf, rate_, bass ? 2500.0f : 3200.0f, 0.707f, p.treble_db);
    peak(tone_[3], std::min(bass ? 3500.0 : 4200.0, nyq), r, 1.8, p.presence_db);

    const double over = 4.0 * r;
    const std::size_t stages = std::min<std::size_t>(v.stages, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        // Decibels are shared out, so the stage gains multiply: a share of 0.5 of 40 dB is 20 dB,
        // a gain of 10.
        stage_gain_[i] = i < stages ? float(std::pow(10.0, double(v.share[i]) * p.gain_db / 20.0)) : 1.0f;
    }
    // The coupling filters and the sag envelope step once per sub-sample, so their constants use 4
    // x rate. At 48 kHz the 2 ms attack spans 384 sub-samples and moves the envelope by about
    // 0.0026 of the gap per step.
    c_low_ = float(1.0 - std::exp(-kTwoPi * v.low_hz / over));
    c_high_ = float(1.0 - std::exp(-kTwoPi * std::min(double(v.high_hz), 0.45 * r) / over));
    attack_ = float(1.0 - std::exp(-1.0 / (over * 0.002)));
    release_ = float(1.0 - std::exp(-1.0 / (over * 0.15)));
    for (std::size_t i = 0; i < 3; ++i) {
        rest_bias_[i] = v.bias[i];
        rest_hard_[i] = v.hardness[i];
        // The curve's output for zero input; stages_lanes subtracts it so that the bias adds no
        // offset at silence.
        rest_[i] = stage_curve(v.bias[i], v.hardness[i]);
    }

    params_ = p;
    instrument_ = instrument;
}

void Chan::copy_state(const Chan& src) noexcept {
    // Sections are copied whole, coefficients included, but params_, the stage gains and the rest
    // values stay, so both channels should be configured alike.
    tight_ = src.tight_;
    push_ = src.push_;
    low_split_ = src.low_split_;
    os_up_ = src.os_up_;
    os_down_ = src.os_down_;
    sag_env_ = src.sag_env_;
    dc_in_ = src.dc_in_;
    dc_out_ = src.dc_out_;
    hp1_ = src.hp1_;
    hp2_ = src.hp2_;
    lp1_ = src.lp1_;
    lp2_ = src.lp2_;
    tone_ = src.tone_;
    cab.copy_state(src.cab);
    if (learned && src.learned) learned->copy_state(*src.learned);
    if (nam && src.nam) nam->copy_from(*src.nam);
}

void Chan::reset() noexcept {
    for (dsp::Biquad* s : {&tight_, &push_, &low_split_}) s->clear();
    for (dsp::Biquad& s : tone_) s.clear();
    for (dsp::Biquad& s : os_up_) s.clear();
    for (dsp::Biquad& s : os_down_) s.clear();
    sag_env_ = 0.0f;
    dc_in_ = dc_out_ = 0.0f;
    hp1_ = hp2_ = lp1_ = lp2_ = 0.0f;
    cab.clear();
    if (learned) learned->reset();
    if (nam) nam->reset();
}

void Chan::flush_tiny() noexcept {
    auto flush = [](dsp::Biquad& b) {
        // Both states must be tiny, since one can cross zero while the other still carries signal.
        if (std::abs(b.s1) < 1e-20f && std::abs(b.s2) < 1e-20f) b.clear();
    };
    flush(tight_);
    flush(push_);
    flush(low_split_);
    for (dsp::Biquad& b : tone_) flush(b);
}

}  // namespace toskel::amp
