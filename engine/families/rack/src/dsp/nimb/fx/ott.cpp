/*
 * Splits each channel into three bands, follows each band's level in dB, turns that level into a
 * gain and sums the bands again. Levels are shared by left and right, so both get the same gain
 * and the stereo image holds still. set designs the splits and must come before process; clear
 * empties the filters and restarts the short priming phase. The gain curve is a function of its
 * own, so the meters can work out the same gains from the stored levels.
 */
#include "dsp/nimb/fx/ott.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {

float ott_band_gain_db(float level, float amount) noexcept {
    // Quiet bands are lifted and loud ones lowered, with no change from -34 to -16 dB. At amount
    // 1, -50 dB gets +9.6 dB and -4 dB gets -9 dB. The last factor fades the lift out from -60 to
    // -80 dB, so near silence is not pulled up: -64 dB gets 14.4 instead of 18 dB.
    const float lift = std::min(std::max(-34.0f - level, 0.0f) * 0.6f, 18.0f) * std::clamp((level + 80.0f) / 20.0f, 0.0f, 1.0f);
    return amount * (lift - 0.75f * std::max(level + 16.0f, 0.0f));
}

namespace {

// How long after a clear the followers take a rising level at once: long enough for the low band's splits to
// pass the first cycles of their lowest frequencies.
constexpr float kPrimingSeconds = 0.02f;

}  // namespace

void Ott::set(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    makeup_.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    mix_.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    priming_ = std::uint32_t(kPrimingSeconds * sample_rate);
    // Keeps both split frequencies below half the sample rate at very low rates.
    const float low = std::min(120.0f, 0.49f * sample_rate);
    const float high = std::min(2500.0f, 0.49f * sample_rate);
    for (auto& ch : sections_) {
        design_low_pass(ch[0], sample_rate, low);
        design_low_pass(ch[1], sample_rate, low);
        design_high_pass(ch[2], sample_rate, low);
        design_high_pass(ch[3], sample_rate, low);
        design_low_pass(ch[4], sample_rate, high);
        design_low_pass(ch[5], sample_rate, high);
        design_high_pass(ch[6], sample_rate, high);
        design_high_pass(ch[7], sample_rate, high);
    }
}

void Ott::clear() noexcept {
    for (auto& ch : sections_)
        for (auto& s : ch) s.clear();
    levels_.fill(-90.0f);
    makeup_.settle();
    mix_.settle();
    priming_ = std::uint32_t(kPrimingSeconds * sample_rate_);
}

void Ott::process(std::span<float> left, std::span<float> right, float amount, float attack_ms, float release_ms,
                  float makeup, float mix) noexcept {
    constexpr float kMult[3] = {3.0f, 1.0f, 0.4f};
    float att[3], rel[3];
    for (int b = 0; b < 3; ++b) {
        // Lower bands move more slowly: a 10 ms attack becomes 30, 10 and 4 ms. The 0.01 ms floor
        // keeps a zero time from dividing by zero.
        att[b] = std::exp(-1.0f / (std::max(kMult[b] * attack_ms, 0.01f) * 0.001f * sample_rate_));
        rel[b] = std::exp(-1.0f / (std::max(kMult[b] * release_ms, 0.01f) * 0.001f * sample_rate_));
    }
    std::span<float> chans[2] = {left, right};
    makeup_.set_target(makeup);
    mix_.set_target(mix);
    for (std::size_t i = 0; i < left.size(); ++i) {
        float band[3][2];
        for (int c = 0; c < 2; ++c) {
            auto& s = sections_[c];
            const float x = chans[c][i];
            band[0][c] = s[1].process(s[0].process(x));
            // The mid and high bands are both cut from this remainder above the low split, each
            // edge using two sections in series.
            const float rest = s[3].process(s[2].process(x));
            band[1][c] = s[5].process(s[4].process(rest));
            band[2][c] = s[7].process(s[6].process(rest));
        }
        float g[3];
        if (priming_ > 0) --priming_;
        for (int b = 0; b < 3; ++b) {
            // The louder channel sets the level, and the 1e-9 floor keeps silence at -180 dB
            // instead of minus infinity.
            const float now =
                20.0f * std::log10(std::max({std::abs(band[b][0]), std::abs(band[b][1]), 1e-9f}));
            // While priming, a coefficient of 0 makes the follower jump straight to a higher
            // level. Without it, the climb from the cleared -90 dB would pass through the lift
            // range and boost the onset.
            const float coef = now > levels_[b] ? (priming_ > 0 ? 0.0f : att[b]) : rel[b];
            levels_[b] = now + (levels_[b] - now) * coef;
            g[b] = std::pow(10.0f, ott_band_gain_db(levels_[b], amount) / 20.0f);
        }
        // Make-up and mix glide sample by sample, so automating them leaves no click.
        const float makeup_now = makeup_.step();
        const float mix_now = mix_.step();
        for (int c = 0; c < 2; ++c) {
            const float x = chans[c][i];
            const float sum = band[0][c] * g[0] + band[1][c] * g[1] + band[2][c] * g[2];
            chans[c][i] = x + mix_now * (makeup_now * sum - x);
        }
    }
}

void OttUnit::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                  const UnitCtx&) noexcept {
    // Kept so that meters can apply the curve with the amount of the last block.
    amount_ = v[0];
    ott_.process(left, right, v[0], v[1], v[2], std::pow(10.0f, v[3] / 20.0f), v[4]);
}

void OttUnit::meters(std::span<float, 8> out) const noexcept {
    for (int b = 0; b < 3; ++b) {
        out[b] = ott_.levels()[b];
        // Slots 0 to 2 hold the band levels and 3 to 5 their gains, both in dB.
        out[3 + b] = ott_band_gain_db(ott_.levels()[b], amount_);
    }
}

}  // namespace dsp::nimb::fx
