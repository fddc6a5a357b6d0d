// The flagship synthesizer's multimode filter.
#include "dsp/nimb/filter/filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>

#include "dsp/delay_read.h"

namespace dsp::nimb::filter {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;

// Formants F1..F3 (Hz) of the vowels a, e, i, o, u.
constexpr float kVowels[5][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240},
};

// A rational tanh-like shape reaching exactly 1 at u = 3; callers clamp u to [-3, 3].
inline float shape(float u) noexcept { return u * (27.0f + u * u) / (27.0f + 9.0f * u * u); }

struct SvfOut {
    float low, band, high;
};

// One trapezoidal state-variable step on the integrator pair s[0], s[1].
inline SvfOut svf(float in, float g, float k, float* s) noexcept {
    // Solves the step's implicit feedback in closed form, so band and low already include this
    // sample's input; positive g and k keep the divisor above 1.
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float e = in - s[1];
    const float band = a1 * s[0] + g * a1 * e;
    const float low = s[1] + g * a1 * s[0] + g * g * a1 * e;
    s[0] = 2.0f * band - s[0];
    s[1] = 2.0f * low - s[1];
    return {low, band, in - k * band - low};
}

}  // namespace

// Per-block values: the previous block's and this block's, ramped per frame.
struct Filter::Ramp {
    // Each pair is the value at the previous block's end and its change per frame; frame i uses
    // start + (i + 1) * change, so the last frame lands on the new value.
    float g0, dg, k0, dk, d0, dd, m0, dm, delay0, ddelay;
    bool drive;
    float delay_max;
    std::array<float, 3> gf;  // formant coefficients
};

void Filter::prepare(float sample_rate) {
    rate_ = sample_rate;
    // One buffer serves both channels, half each. At 48 kHz, 1920 + 8 rounds up to 2048, giving
    // 1024 samples per channel.
    const std::size_t length = std::bit_ceil(std::size_t(std::floor(sample_rate / 25.0f)) + 8);
    comb_.assign(length, 0.0f);
    half_ = length / 2;
    reset();
}

float warped(float cutoff, float rate) noexcept {
    // The upper clamp keeps the tangent short of its pole at half the rate; at 0.46 of the rate it
    // is about 7.9.
    return std::tan(kPi * std::clamp(cutoff, 16.0f, 0.46f * rate) / rate);
}

// The result's meaning depends on the mode: for the ladder and comb it is a feedback gain that
// rises with resonance, elsewhere a damping that falls with it, from 1.41 to 0.035 in the two-pole
// modes. The comb's 0.985 limit keeps its loop gain below 1.
float damping(unsigned mode, float resonance) noexcept {
    const float r = std::clamp(resonance, 0.0f, 1.0f);
    switch (mode) {
        case kLadder: return 3.9f * r;
        case kComb: return 0.985f * r;
        case kLp12: case kLp24: case kHp12: case kHp24: case kBp: case kNotch: case kPeak:
            return 1.0f / (0.707f * std::pow(40.0f, r));
        default: return 1.0f / (4.0f + 16.0f * r);
    }
}

void Filter::reset() noexcept {
    std::fill(comb_.begin(), comb_.end(), 0.0f);
    ch_ = {};
    write_ = 0;
    initialised_ = false;
}

void Filter::process(const Settings& s, float* left, float* right, std::size_t n) noexcept {
    if (n == 0) return;
    const float c = std::clamp(s.cutoff, 16.0f, 0.46f * rate_);
    const float drive = std::clamp(s.drive, 0.0f, 1.0f);
    const float mix = std::clamp(s.mix, 0.0f, 1.0f);
    const float g = warped(c, rate_);
    const float k = damping(s.mode, s.resonance);
    // The first block after a reset starts at its own values, so nothing ramps from stale ones.
    if (!initialised_) {
        prev_g_ = g, prev_k_ = k, prev_drive_ = drive, prev_mix_ = mix, prev_cutoff_ = c;
        initialised_ = true;
    }

    const float inv_n = 1.0f / float(n);
    Ramp ramp{};
    ramp.g0 = prev_g_, ramp.dg = (g - prev_g_) * inv_n;
    ramp.k0 = prev_k_, ramp.dk = (k - prev_k_) * inv_n;
    ramp.d0 = prev_drive_, ramp.dd = (drive - prev_drive_) * inv_n;
    ramp.m0 = prev_mix_, ramp.dm = (mix - prev_mix_) * inv_n;
    // Stays on through the block in which drive ramps down to 0, so the fade is heard out.
    ramp.drive = drive > 0.0f || prev_drive_ > 0.0f;
    ramp.delay_max = float(half_) - 2.0f;
    if (s.mode == kComb) {
        // The comb's delay is one period of the cutoff, 48 samples for 1 kHz at 48 kHz; there the
        // 1022-sample limit stops it from tuning below about 47 Hz.
        const float to = std::clamp(rate_ / c, 2.0f, ramp.delay_max);
        ramp.delay0 = std::clamp(rate_ / prev_cutoff_, 2.0f, ramp.delay_max);
        ramp.ddelay = (to - ramp.delay0) * inv_n;
    } else if (s.mode > kComb) {
        const float m = std::clamp(s.morph, 0.0f, 1.0f);
        // Morph 0.6 gives j = 2 and t = 0.4, so F1 is 270 + 0.4 * 300 = 390 Hz at a 1 kHz cutoff.
        // The cap at 3 lets morph 1 reach the last vowel with t = 1 without reading past the
        // table.
        const int j = std::min(int(std::floor(4.0f * m)), 3);
        const float t = 4.0f * m - float(j);
        for (int f = 0; f < 3; ++f) {
            const float hz = (kVowels[j][f] + t * (kVowels[j + 1][f] - kVowels[j][f])) * c / 1000.0f;
            ramp.gf[f] = std::tan(kPi * std::clamp(hz, 30.0f, 0.45f * rate_) / rate_);
        }
    }
    prev_g_ = g, prev_k_ = k, prev_drive_ = drive, prev_mix_ = mix, prev_cutoff_ = c;

    // Both channels must start from the same slot, so each advances its own copy and the member
    // moves once, after both.
    const std::size_t start = write_;
    run_channel(s, ramp, ch_[0], comb_.data(), left, n, start);
    run_channel(s, ramp, ch_[1], comb_.data() + half_, right, n, start);
    if (s.mode == kComb) write_ = (start + n) % half_;
}

void Filter::run_channel(const Settings& s, const Ramp& r, Channel& ch, float* comb, float* x, std::size_t n,
                         std::size_t write) noexcept {
    float* st = ch.svf.data();
    const float damping = 0.9f * std::clamp(s.morph, 0.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float step = float(i + 1);
        const float g = r.g0 + step * r.dg;
        const float k = r.k0 + step * r.dk;
        const float mix = r.m0 + step * r.dm;
        const float in = x[i];
        float dr = in;
        if (r.drive) {
            const float gain = 1.0f + 7.0f * (r.d0 + step * r.dd);
            // Dividing by the root of the gain tames the level: at full drive the gain is 8, small
            // signals rise about 2.8 times and peaks stop near 0.35.
            dr = shape(std::clamp(gain * in, -3.0f, 3.0f)) / std::sqrt(gain);
        }

        float y = 0;
        switch (s.mode) {
            case kLp12: y = svf(dr, g, k, st).low; break;
            // The second section has its own state pair and a fixed damping, so resonance acts on
            // the first section alone.
            case kLp24: y = svf(svf(dr, g, k, st).low, g, kSqrt2, st + 2).low; break;
            case kHp12: y = svf(dr, g, k, st).high; break;
            case kHp24: y = svf(svf(dr, g, k, st).high, g, kSqrt2, st + 2).high; break;
            // The band output peaks at 1 / k, so scaling by k holds the centre at unity; the notch
            // subtracts this same signal.
            case kBp: y = k * svf(dr, g, k, st).band; break;
            case kNotch: y = dr - k * svf(dr, g, k, st).band; break;
            case kPeak: {
                const SvfOut o = svf(dr, g, k, st);
                // Equals low minus high, since high is dr - k * band - low.
                y = 2.0f * o.low - dr + k * o.band;
                break;
            }
            case kLadder: {
                float* t = ch.ladder.data();
                const float G = g / (1.0f + g);
                // The part of the fourth stage's output that comes from the stored states alone.
                // With it the next line solves the feedback loop without a sample of delay, and 1
                // + 0.5 * k makes up part of the bass that feedback takes away.
                const float fb = (G * G * G * t[0] + G * G * t[1] + G * t[2] + t[3]) / (1.0f + g);
                float u = ((1.0f + 0.5f * k) * dr - k * fb) / (1.0f + k * G * G * G * G);
                u = shape(std::clamp(u, -3.0f, 3.0f));
                for (int j = 0; j < 4; ++j) {
                    const float v = G * (u - t[j]);
                    const float out = t[j] + v;
                    // Stores the trapezoidal state, old value plus 2v, while the stage's output is
                    // only old value plus v.
                    t[j] = out + v;
                    u = out;
                }
                y = u;
                break;
            }
            case kComb: {
                const float d = r.delay0 + step * r.ddelay;
                const float delayed = read_from(std::span<const float>(comb, half_), write, d);
                // Morph sets a low-pass inside the loop: at 0 the delayed sample passes unchanged,
                // at 1 nine tenths of the old value stays.
                ch.damp = delayed + damping * (ch.damp - delayed);
                // The tiny constant keeps a decaying loop out of denormal numbers, which can be
                // slow to compute.
                const float w = dr + k * ch.damp + 1e-20f;
                comb[write] = w;
                write = (write + 1) % half_;
                y = (1.0f - 0.5f * k) * w;
                break;
            }
            default: {
                // The three formants run in parallel on the same input, each with its own state
                // pair; their coefficients hold for the whole block while k still ramps.
                const float b1 = svf(dr, r.gf[0], k, st).band;
                const float b2 = svf(dr, r.gf[1], k, st + 2).band;
                const float b3 = svf(dr, r.gf[2], k, st + 4).band;
                y = 2.0f * (k * b1 + 0.6f * k * b2 + 0.35f * k * b3);
                break;
            }
        }
        // Blends against the input from before the drive, so mix 0 returns it unchanged while the
        // filter states keep running.
        x[i] = in + mix * (y - in);
    }
}

}  // namespace dsp::nimb::filter
