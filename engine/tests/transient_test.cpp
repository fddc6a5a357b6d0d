// The transient shaper measured on drum-like hits: its gain curve does not depend on the level, an attack
// amount lifts the onset and a sustain amount the decay, a steady tone and silence are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/more/transient.h"

namespace {

using dsp::more::Transient;

constexpr float kRate = 48000.0f;

Transient prepared(double attack_db, double sustain_db, float rate = kRate) {
    Transient t;
    t.prepare(1024, rate);
    t.set_params({{"attack_db", attack_db}, {"sustain_db", sustain_db}});
    return t;
}

// 50 ms of silence, then a 180 Hz hit decaying with a 50 ms time constant, then silence: 600 ms in all.
std::vector<float> hit(float amp, float rate = kRate) {
    std::vector<float> v(std::size_t(0.6f * rate), 0.0f);
    const std::size_t start = std::size_t(0.05f * rate);
    for (std::size_t i = start; i < v.size(); ++i) {
        const float t = float(i - start) / rate;
        v[i] = amp * std::exp(-t / 0.05f) * std::sin(2.0f * float(M_PI) * 180.0f * t + 0.3f);
    }
    return v;
}

// The gain applied to every frame (in dB), read from the shaper one frame at a time; x plays on both channels
// with the right one at half level.
std::vector<float> gain_curve(Transient& t, const std::vector<float>& x) {
    std::vector<float> curve(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float l = x[i], r = 0.5f * x[i];
        t.process(std::span(&l, 1), std::span(&r, 1), {});
        curve[i] = t.gain_db();
    }
    return curve;
}

float ms(float milliseconds) { return milliseconds * 0.001f * kRate; }

TEST(Transient, GainCurveDoesNotDependOnTheLevel) {
    struct Case {
        double attack_db, sustain_db;
    };
    for (const Case& k : {Case{12.0, 0.0}, Case{0.0, -12.0}, Case{6.0, 6.0}, Case{-9.0, 4.0}}) {
        Transient loud = prepared(k.attack_db, k.sustain_db);
        const std::vector<float> reference = gain_curve(loud, hit(1.0f));
        for (float amp : {0.1f, 0.01f, 0.001f}) {
            Transient t = prepared(k.attack_db, k.sustain_db);
            const std::vector<float> curve = gain_curve(t, hit(amp));
            float worst = 0.0f;
            for (std::size_t i = 0; i < curve.size(); ++i) worst = std::max(worst, std::abs(curve[i] - reference[i]));
            EXPECT_LT(worst, 0.01f) << k.attack_db << "/" << k.sustain_db << " at " << amp;
        }
    }
}

TEST(Transient, AttackLiftsTheOnsetAndSustainTheDecay) {
    const std::size_t onset = std::size_t(ms(50.0f));
    struct Case {
        double attack_db, sustain_db;
        float ms_after_onset;
        float min_db, max_db;
    };
    const Case cases[] = {
        // The attack weight rises within a few milliseconds and falls as the slow follower catches up (to what
        // the followers' ripple between the tone's peaks leaves, about 2 dB apart).
        {12.0, 0.0, 3.0f, 6.0f, 12.0f},
        {12.0, 0.0, 200.0f, 1.0f, 4.0f},
        {-12.0, 0.0, 3.0f, -12.0f, -6.0f},
        // During the decay the fast follower drops 9 dB under the hold follower: the full sustain amount.
        {0.0, -12.0, 1.0f, -1.0f, 0.01f},
        {0.0, -12.0, 150.0f, -12.01f, -11.9f},
        {0.0, 12.0, 150.0f, 11.9f, 12.01f},
    };
    for (const Case& k : cases) {
        Transient t = prepared(k.attack_db, k.sustain_db);
        const std::vector<float> curve = gain_curve(t, hit(0.8f));
        const std::size_t at = onset + std::size_t(ms(k.ms_after_onset));
        EXPECT_GE(curve[at], k.min_db) << k.attack_db << "/" << k.sustain_db << " at " << k.ms_after_onset << " ms";
        EXPECT_LE(curve[at], k.max_db) << k.attack_db << "/" << k.sustain_db << " at " << k.ms_after_onset << " ms";
    }
}

TEST(Transient, SteadyToneSilenceAndZeroAmountsAreLeftAlone) {
    // Zero amounts: the output is the input, bit for bit, whatever the signal.
    {
        Transient t = prepared(0.0, 0.0);
        std::vector<float> l = hit(0.9f), r = hit(0.3f);
        t.process(l, r, {});
        EXPECT_EQ(l, hit(0.9f));
        EXPECT_EQ(r, hit(0.3f));
    }
    // A steady tone: once settled the followers differ only by their ripple between peaks (the slow one sits
    // about 2 dB under the peaks), so the gain holds still, far below the amounts.
    {
        Transient t = prepared(12.0, 12.0);
        std::vector<float> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.5f * std::sin(2.0f * float(M_PI) * 220.0f * float(i) / kRate);
        }
        const std::vector<float> curve = gain_curve(t, tone);
        const auto [lo, hi] = std::minmax_element(curve.begin() + std::ptrdiff_t(ms(500.0f)), curve.end());
        EXPECT_LT(*hi - *lo, 0.5f);
        EXPECT_LT(*hi, 4.0f);
        EXPECT_GT(*lo, 0.0f);
    }
    // Silence: every level at -180 dB, both weights 0.
    {
        Transient t = prepared(12.0, -12.0);
        const std::vector<float> curve = gain_curve(t, std::vector<float>(4800, 0.0f));
        for (float g : curve) ASSERT_EQ(g, 0.0f);
    }
}

TEST(Transient, SettingsKeepTheFollowersAndResetClearsThem) {
    Transient a = prepared(0.0, -12.0);
    gain_curve(a, hit(0.8f));
    const float before = a.gain_db();
    EXPECT_LT(before, -6.0f);
    // New amounts take over from the running followers: the sustain weight is still full.
    a.set_amounts(0.0f, 6.0f);
    std::vector<float> l(480, 0.0f), r(480, 0.0f);
    a.process(l, r, {});
    EXPECT_GT(a.gain_db(), 5.0f);
    EXPECT_EQ(a.tap()->meter(0), a.gain_db());

    a.reset();
    EXPECT_EQ(a.gain_db(), 0.0f);
    a.process({}, {}, {});
    EXPECT_EQ(a.tap()->meter(0), 0.0f);
    // A missing key counts as 0 dB.
    a.set_params({{"attack_db", 12.0}});
    const std::vector<float> curve = gain_curve(a, hit(0.8f));
    EXPECT_GT(*std::max_element(curve.begin(), curve.end()), 6.0f);
    EXPECT_GE(*std::min_element(curve.begin(), curve.end()), -0.01f);
}

TEST(Transient, TimeConstantsFollowTheRate) {
    // The same hit at twice the rate gives the same curve at twice the frames.
    Transient a = prepared(12.0, -12.0, 48000.0f);
    Transient b = prepared(12.0, -12.0, 96000.0f);
    const std::vector<float> ca = gain_curve(a, hit(0.8f, 48000.0f));
    const std::vector<float> cb = gain_curve(b, hit(0.8f, 96000.0f));
    for (float at_ms : {52.0f, 60.0f, 100.0f, 300.0f}) {
        const std::size_t i = std::size_t(at_ms * 48.0f);
        EXPECT_NEAR(ca[i], cb[2 * i], 0.5f) << at_ms << " ms";
    }
}

}  // namespace
