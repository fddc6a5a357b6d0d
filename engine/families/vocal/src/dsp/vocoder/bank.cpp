/*
 * Imposes the changing spectrum of a voice on a carrier, one sample at a time. For each sample
 * analyse updates the consonant measure and the gate, then process filters both signals band by
 * band, scales each carrier band by its voice envelope and mixes the sum with the dry channels.
 * The coefficients come from build and the level-dependent gains from control_tick, so process
 * relies on what those two left behind. prepare has to come before any audio, and control_tick
 * before the first sample, because the band gains start at zero.
 */
#include "dsp/vocoder/bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp::vocoder {
namespace {

// The share of the remaining distance a follower covers per sample: 5 ms at 48 kHz is 240 samples,
// so 1 - exp(-1/240), about 0.0042.
float one_pole(float seconds, float sr) noexcept { return 1.0f - std::exp(-1.0f / (seconds * sr)); }

// One constant-peak band-pass section (b1 = 0, b2 = -b0) in transposed direct form II.
inline float section(float x, float b0, float a1, float a2, float& s1, float& s2) noexcept {
    const float y = b0 * x + s1;
    s1 = s2 - a1 * y;
    s2 = -b0 * x - a2 * y;
    return y;
}

void flush(Biquad& b) noexcept {
    // Both states must be tiny: one alone may just be crossing zero inside a live signal.
    if (std::abs(b.s1) < 1e-20f && std::abs(b.s2) < 1e-20f) {
        b.s1 = 0.0f;
        b.s2 = 0.0f;
    }
}

// The bands' Q: neighbouring bands meet near their half-power points; sharpness narrows or widens them.
double band_q(double ratio, std::uint32_t bands, float sharpness) noexcept {
    // g is the frequency step between neighbouring centres. With 20 bands over a ratio of 100, g
    // is 1.259 and Q about 2.2 at sharpness 0.5; sharpness 0 and 1 scale that by 0.35 and 2.83.
    const double g = std::pow(ratio, 1.0 / double(bands));
    return std::clamp(std::exp2((double(sharpness) - 0.5) * 3.0) * std::sqrt(g) / (g - 1.0) * 0.5098246, 0.5, 60.0);
}

}  // namespace

double Bank::ring_seconds(const BankSettings& s) noexcept {
    const std::uint32_t bands = std::clamp<std::uint32_t>(s.bands, 8, std::uint32_t(kMaxBands));
    const double low = s.low_hz;
    const double ratio = std::max(double(s.high_hz), 4.0 * low) / low;
    const double q = band_q(ratio, bands, s.sharpness);
    // The default settings put the lowest band near 101 Hz with a Q of 2.2, which rings for about
    // 7 ms. The floor of 10 Hz matches the one build applies to its centres.
    const double lowest = std::max(low * std::pow(ratio, 0.5 / double(bands)) * std::exp2(double(s.formant) / 12.0), 10.0);
    // A two-pole band-pass of centre w decays as exp(-w t / 2Q).
    return q / (std::numbers::pi * lowest);
}

void Bank::prepare(float sample_rate) noexcept {
    sr_ = sample_rate;
    high_pass_.set(FilterKind::high_pass, sr_, 4500.0f, 0.7071f, 0.0f);
    low_pass_.set(FilterKind::low_pass, sr_, 1200.0f, 0.7071f, 0.0f);
    static constexpr float kAllPass[5][2] = {{240, 0.9f}, {610, 1.1f}, {1500, 1.3f}, {3300, 1.5f}, {6400, 1.7f}};
    for (std::size_t j = 0; j < 5; ++j) {
        // The cap keeps each section below the Nyquist frequency: at 8 kHz the 6400 Hz one moves
        // to 3200 Hz.
        const double f = std::min(double(kAllPass[j][0]), 0.4 * double(sr_));
        const double w = 2.0 * std::numbers::pi * f / double(sr_);
        const double alpha = std::sin(w) / (2.0 * double(kAllPass[j][1]));
        const double a0 = 1.0 + alpha;
        Biquad b;
        b.a1 = float(-2.0 * std::cos(w) / a0);
        b.a2 = float((1.0 - alpha) / a0);
        // The numerator is the denominator reversed, so the gain is 1 at every frequency and only
        // the phase turns.
        b.b0 = b.a2;
        b.b1 = b.a1;
        b.b2 = 1.0f;
        chain_l_[j] = b;
        chain_r_[j] = b;
    }
    c5_ = one_pole(0.005f, sr_);
    c10_ = one_pole(kPowerFollow, sr_);
    c40_ = one_pole(0.040f, sr_);
    c15_ = one_pole(0.015f, sr_);
    c_fade_ = one_pole(0.0015f, sr_);
    // Unlike the coefficients above, these two are the share kept per sample; analyse subtracts
    // them from 1.
    open_ = std::exp(-1.0f / (0.002f * sr_));
    close_ = std::exp(-1.0f / (kGateClose * sr_));
    formant_ = s_.formant;
    left_.fill(1.0f);
    right_.fill(1.0f);
    build();
    reset();
}

void Bank::clear_bands() noexcept {
    for (auto& st : mod_state_) st.fill(0.0f);
    for (auto& st : car_state_) st.fill(0.0f);
    env_.fill(0.0f);
    level_.fill(0.0f);
    peak_.fill(0.0f);
}

void Bank::reset() noexcept {
    clear_bands();
    high_pass_.clear();
    low_pass_.clear();
    env_high_ = env_low_ = consonant_ = power_ = gate_ = 0.0f;
    for (Biquad& b : chain_l_) b.clear();
    for (Biquad& b : chain_r_) b.clear();
    fade_ = 1.0f;
    pending_ = false;
    mix_smooth_ = s_.mix;
    gain_smooth_ = s_.gain;
    fresh_ = true;
}

void Bank::set(const BankSettings& s) noexcept {
    s_ = s;
    gate_threshold_ = std::pow(10.0f, s_.gate_db / 20.0f);
    // Before the first sample after a reset a new band count and formant land at once, with no fade or glide,
    // as on a fresh instance.
    if (fresh_) formant_ = s_.formant;
    if (s_.bands == built_bands_ || fresh_) build();
    if (fresh_) {
        mix_smooth_ = s_.mix;
        gain_smooth_ = s_.gain;
    }
}

void Bank::build() noexcept {
    // The clamp protects the arrays, but set still needs a count of 8 to 32: control_tick compares
    // the raw count with this clamped one, and a lasting mismatch would fade and rebuild again and
    // again.
    bands_ = std::clamp<std::uint32_t>(s_.bands, 8, std::uint32_t(kMaxBands));
    const double low = s_.low_hz;
    const double sr = sr_;
    const double top = std::min(std::max(double(s_.high_hz), 4.0 * low), 0.45 * sr);
    const double ratio = top / low;
    const double g = std::pow(ratio, 1.0 / double(bands_));
    const double q = band_q(ratio, bands_, s_.sharpness);
    q_ = float(q);
    // The summed power of 17 bands seen from a band centre and from a midpoint between bands.
    auto power = [q](double r) {
        const double d = r - 1.0 / r;
        // One section passes 1 / (1 + (Q d)^2) of the power; the cube stands for three in a row.
        return std::pow(1.0 / (1.0 + q * q * d * d), 3.0);
    };
    double sum = 0.0;
    for (int k = -8; k <= 8; ++k) sum += power(std::pow(g, k)) + power(std::pow(g, k + 0.5));
    // This inverts the mean of the two sums, so bands that overlap more are turned down.
    make_up_ = float(std::clamp(2.0 / sum, 0.25, 8.0));

    const double formant_ratio = std::exp2(double(formant_) / 12.0);
    const double centre = std::sqrt(low * top);
    const double octaves = std::max(std::log2(ratio), 1.0);
    auto design = [&](double f) {
        f = std::clamp(f, 10.0, 0.49 * sr);
        const double w = 2.0 * std::numbers::pi * f / sr;
        const double alpha = std::sin(w) / (2.0 * std::max(q, 0.1));
        return Coef{float(alpha / (1.0 + alpha)), float(-2.0 * std::cos(w) / (1.0 + alpha)),
                    float((1.0 - alpha) / (1.0 + alpha))};
    };
    for (std::uint32_t i = 0; i < bands_; ++i) {
        const double f = low * std::pow(ratio, (double(i) + 0.5) / double(bands_));
        const double fsh = f * formant_ratio;
        centre_[i] = float(f);
        mod_[i] = design(f);
        car_[i] = design(fsh);
        // A band shifted out of range is muted. Otherwise the tilt is a straight line over
        // octaves: 6 dB across 90 to 9000 Hz gives 0 dB at 900 Hz and +6 dB at 9000 Hz.
        tilt_[i] = fsh > 20.0 && fsh < 0.45 * sr
                       ? float(std::pow(10.0, (2.0 * double(s_.tilt_db) * std::log2(fsh / centre) / octaves) / 20.0))
                       : 0.0f;
        // Bands up to 150 Hz stay centred and the spread is full from 500 Hz. Even bands lean
        // left, odd ones right; the two gains add up to 2, so the mono sum does not depend on
        // width.
        const double ramp = std::min(1.0, std::max(0.0, (fsh - 150.0) / 350.0));
        double p = 0.75 * double(s_.width) * ramp;
        if (i % 2 == 0) p = -p;
        left_[i] = float(1.0 - p);
        right_[i] = float(1.0 + p);
    }
    built_bands_ = bands_;
    built_low_ = s_.low_hz;
    built_high_ = s_.high_hz;
    built_sharpness_ = s_.sharpness;
    built_formant_ = formant_;
    attack_ = 1.0f - float(std::exp(-1.0 / (std::max(double(s_.attack_ms), 0.01) * 0.001 * sr)));
    release_ = 1.0f - float(std::exp(-1.0 / (std::max(double(s_.release_ms), 0.01) * 0.001 * sr)));
}

void Bank::control_tick() noexcept {
    if (s_.bands != built_bands_) {
        pending_ = true;
    } else if (s_.low_hz != built_low_ || s_.high_hz != built_high_ || s_.sharpness != built_sharpness_) {
        build();
    }
    if (std::abs(s_.formant - formant_) > 1e-4f) {
        // At one tick per 16 samples this is 60 semitones a second, so an octave takes 0.2 s.
        const float step = 960.0f / sr_;
        formant_ += std::clamp(s_.formant - formant_, -step, step);
        if (std::abs(formant_ - built_formant_) > 1e-4f) build();
    } else if (std::abs(formant_ - built_formant_) > 1e-4f) {
        build();
    }
    const float fixed = std::pow(0.08f, 1.0f - s_.clarity);
    for (std::uint32_t k = 0; k < bands_; ++k) {
        // The divisor blends a fixed 0.08 with the band's own level: at clarity 0.5 a level of
        // 0.02 gives 0.04. The floor of 0.008 bounds the gain of a silent band.
        gain_[k] = tilt_[k] * 2.2f * make_up_ / (fixed * std::pow(std::max(level_[k], 0.008f), s_.clarity));
    }
}

void Bank::analyse(float x) noexcept {
    const float h = high_pass_.process(x);
    const float l = low_pass_.process(x);
    env_high_ += (std::abs(h) - env_high_) * c5_;
    env_low_ += (std::abs(l) - env_low_) * c5_;
    // Equal high and low envelopes give 0.5; a low one three times the high one gives 0. The small
    // constant avoids 0/0 in silence.
    const float c = std::clamp((3.0f * env_high_ - env_low_) / (3.0f * env_high_ + env_low_ + 1e-6f), 0.0f, 1.0f);
    consonant_ += (c - consonant_) * c5_;
    power_ += (x * x - power_) * c10_;
    const float target = std::sqrt(power_) > gate_threshold_ || s_.freeze ? 1.0f : 0.0f;
    gate_ += (target - gate_) * (1.0f - (target > gate_ ? open_ : close_));
}

void Bank::process(float x, float e, float& left, float& right) noexcept {
    fresh_ = false;
    float wet_l = 0.0f, wet_r = 0.0f;
    const bool freeze = s_.freeze;
    for (std::uint32_t k = 0; k < bands_; ++k) {
        // Freezing skips the voice filters, so the envelopes hold the last vowel while the carrier
        // side runs on.
        if (!freeze) {
            const Coef& m = mod_[k];
            float* st = mod_state_[k].data();
            float y = section(x, m.b0, m.a1, m.a2, st[0], st[1]);
            y = section(y, m.b0, m.a1, m.a2, st[2], st[3]);
            y = std::abs(section(y, m.b0, m.a1, m.a2, st[4], st[5]));
            env_[k] += (y - env_[k]) * (y > env_[k] ? attack_ : release_);
        }
        const Coef& c = car_[k];
        float* st = car_state_[k].data();
        float z = section(e, c.b0, c.a1, c.a2, st[0], st[1]);
        z = section(z, c.b0, c.a1, c.a2, st[2], st[3]);
        z = section(z, c.b0, c.a1, c.a2, st[4], st[5]);
        const float az = std::abs(z);
        // Rises at once and falls over 40 ms, so the level follows the peaks of the carrier.
        level_[k] = az > level_[k] ? az : level_[k] + (az - level_[k]) * c40_;
        const float o = z * env_[k] * gain_[k];
        peak_[k] = std::max(peak_[k], std::abs(o));
        wet_l += o * left_[k];
        wet_r += o * right_[k];
    }
    for (Biquad& b : chain_l_) wet_l = b.process(wet_l);
    for (Biquad& b : chain_r_) wet_r = b.process(wet_r);

    fade_ += ((pending_ ? 0.0f : 1.0f) - fade_) * c_fade_;
    // With a 1.5 ms time constant the fade gets here after about 10 ms; clearing the states is
    // then buried in a nearly silent wet signal.
    if (pending_ && fade_ < 0.001f) {
        clear_bands();
        build();
        pending_ = false;
    }
    mix_smooth_ += (s_.mix - mix_smooth_) * c15_;
    gain_smooth_ += (s_.gain - gain_smooth_) * c15_;
    // Fade and gate touch only the wet part, so the dry voice continues through a rebuild.
    const float wet = fade_ * gate_ * mix_smooth_;
    left = (left * (1.0f - mix_smooth_) + wet_l * wet) * gain_smooth_;
    right = (right * (1.0f - mix_smooth_) + wet_r * wet) * gain_smooth_;
}

void Bank::flush_tiny_states() noexcept {
    flush(high_pass_);
    flush(low_pass_);
    for (Biquad& b : chain_l_) flush(b);
    for (Biquad& b : chain_r_) flush(b);
}

}  // namespace dsp::vocoder
