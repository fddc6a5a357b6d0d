// The opto compressor measured through its signal: the gain computer's worked numbers, the history that
// lengthens the slow tail, the two-stage release and the warmth stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/classic/opto.h"
#include "support/signal.h"

namespace {

using dsp::classic::Opto;

using korvane_test::db_to_lin;

Opto prepared(const dsp::ParamMap& params) {
    Opto o;
    o.prepare(1024, 48000.0f);
    o.set_params(params);
    return o;
}

// Feeds a constant level for the given time in 10 ms blocks.
void run(Opto& o, float level, double seconds) {
    std::vector<float> l(480), r(480);
    for (int block = 0; block < int(seconds * 100.0 + 0.5); ++block) {
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), level);
        o.process(l, r, {});
    }
}

float amplitude_at(const std::vector<float>& x, float freq) { return float(korvane_test::amplitude_at(x, freq, 48000.0)); }

TEST(Opto, GainComputerWorkedNumbers) {
    struct Case {
        double peak_reduction, limit;
        float level_db;
        float reduction_db;
    };
    const Case cases[] = {
        {0.4, 0, -4.8f, 6.67f},     // 10 dB over -14.8 dB, above the 12 dB knee: 0.667 x 10
        {0.4, 0, -14.8f, 1.0005f},  // at the threshold: 0.667 x 36 / 24
        {0.4, 0, -20.8f, 0.0f},     // the knee's lower edge
        {0.4, 1, -4.8f, 9.17f},     // limit: 0.917 x 10 above a 5 dB knee
        {0.0, 0, 0.0f, 0.0f},       // no peak reduction: the threshold is +6 dBFS
        {1.0, 0, -36.0f, 6.67f},    // full peak reduction: -46 dB
    };
    for (const Case& k : cases) {
        Opto o = prepared({{"peak_reduction", k.peak_reduction}, {"limit", k.limit}});
        run(o, db_to_lin(k.level_db), 8.0);
        EXPECT_NEAR(o.tap()->meter(0), k.reduction_db, 2e-3) << k.peak_reduction << " " << k.level_db;
    }
}

TEST(Opto, HistoryFollowsHowHardItWorks) {
    struct Case {
        float level_db;
        float history;  // settled
    };
    const Case cases[] = {
        {-4.8f, 0.5558f},  // 6.67 dB of reduction: 6.67 / 12
        {10.0f, 1.0f},     // more than 12 dB: the most there is
        {-15.3f, 0.0f},    // 0.84 dB, gentle: the history never rises
    };
    for (const Case& k : cases) {
        Opto o = prepared({});
        run(o, db_to_lin(k.level_db), 30.0);
        // The history's 3 s rise is one float step per sample too small to close its last 0.5 %: it stalls
        // just short of its target.
        EXPECT_NEAR(o.tap()->meter(1), k.history, 5e-3) << k.level_db;
        EXPECT_LE(o.tap()->meter(1), k.history) << k.level_db;
        EXPECT_NEAR(o.tap()->meter(2), 1.0f + 4.0f * o.tap()->meter(1), 1e-6) << k.level_db;
    }
}

TEST(Opto, FastStageReleasesHalfTheReductionThenTheSlowTailHolds) {
    Opto o = prepared({});
    run(o, db_to_lin(-4.8f), 30.0);
    ASSERT_NEAR(o.tap()->meter(0), 6.67f, 2e-3);
    run(o, 0.0f, 0.06);
    // One fast time constant later the fast stage is nearer half than full...
    EXPECT_LT(o.tap()->meter(0), 0.5f * 6.67f + 0.4f * 3.33f);
    run(o, 0.0f, 0.24);
    // ... and after 0.3 s the reduction is the slow stage's half, a little way down its 3.2 s tail.
    EXPECT_FLOAT_EQ(o.tap()->meter(0), o.tap()->meter(3));
    EXPECT_NEAR(o.tap()->meter(0), 3.335f * std::exp(-0.3f / 3.2f), 0.05f);
}

TEST(Opto, SlowTailLengthensWithTheHistory) {
    // Measured: the time constant of the slow stage's fall over 0.2 s, once the fast stage has gone. A long,
    // heavy passage leaves a tail near 5 s; a short hit one near 1 s. Each matches the history at the time.
    struct Case {
        float level_db;
        double seconds;
        double quiet;     // before measuring: until the fast stage has gone
        float low, high;  // of the measured time constant in seconds
    };
    // The history fades with an 8 s time constant once the work stops, so the tail shortens a little as it
    // goes: measured early, the long passage's is just under 5 s.
    const Case cases[] = {
        {10.0f, 30.0, 0.1, 4.8f, 5.0f}, {10.0f, 0.05, 0.5, 0.95f, 1.15f}, {-4.8f, 30.0, 0.3, 2.9f, 3.3f}};
    for (const Case& k : cases) {
        Opto o = prepared({});
        run(o, db_to_lin(k.level_db), k.seconds);
        run(o, 0.0f, k.quiet);
        const float before = o.tap()->meter(3);
        const float expected_t = o.tap()->meter(2);
        ASSERT_GT(before, 0.05f) << k.level_db << " for " << k.seconds << " s";
        ASSERT_FLOAT_EQ(o.tap()->meter(0), before);  // the fast stage is gone
        run(o, 0.0f, 0.2);
        const float t = -0.2f / std::log(o.tap()->meter(3) / before);
        EXPECT_GT(t, k.low) << k.level_db << " for " << k.seconds << " s";
        EXPECT_LT(t, k.high) << k.level_db << " for " << k.seconds << " s";
        EXPECT_NEAR(t, expected_t, 0.03f * expected_t);
    }
}

TEST(Opto, WarmthColoursMostlyWithEvenHarmonics) {
    // No compression (threshold +6 dBFS), a loud 200 Hz tone: at warmth 0 nearly clean, at warmth 1 a strong
    // second harmonic and unequal positive and negative peaks; small signals keep unity gain either way.
    struct Case {
        double warmth;
        float h2_low, h2_high;  // second harmonic against the fundamental
        float asymmetry_low;    // of the peaks: 1 - smaller / larger
    };
    const Case cases[] = {{0.0, 0.0f, 0.02f, 0.0f}, {1.0, 0.05f, 1.0f, 0.1f}};
    for (const Case& k : cases) {
        Opto o = prepared({{"peak_reduction", 0.0}, {"warmth", k.warmth}});
        std::vector<float> l(48000), r(48000);
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.9f * std::sin(2.0f * float(M_PI) * 200.0f * float(i) / 48000.0f);
        o.process(l, r, {});
        const std::vector<float> tail(l.begin() + 24000, l.end());
        const float h2 = amplitude_at(tail, 400.0f) / amplitude_at(tail, 200.0f);
        EXPECT_GE(h2, k.h2_low) << k.warmth;
        EXPECT_LE(h2, k.h2_high) << k.warmth;
        const auto [lo, hi] = std::minmax_element(tail.begin(), tail.end());
        EXPECT_GE(1.0f - std::min(-*lo, *hi) / std::max(-*lo, *hi), k.asymmetry_low) << k.warmth;
        if (k.warmth == 0.0) {
            EXPECT_GT(amplitude_at(tail, 400.0f), 10.0f * amplitude_at(tail, 600.0f));
        }

        Opto quiet = prepared({{"peak_reduction", 0.0}, {"warmth", k.warmth}});
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 1e-4f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 48000.0f);
        quiet.process(l, r, {});
        const std::vector<float> q(l.begin() + 24000, l.end());
        EXPECT_NEAR(amplitude_at(q, 1000.0f), 1e-4f, 1e-6f) << k.warmth;
    }
}

TEST(Opto, EmptyBlockStillWritesTheMeters) {
    Opto o = prepared({});
    o.process({}, {}, {});
    EXPECT_EQ(o.tap()->meter(2), 1.0f);  // a 1 s tail with no history
    EXPECT_EQ(o.tap()->meter(0), 0.0f);
}

TEST(Opto, ResetForgetsTheReductionAndTheHistory) {
    Opto o = prepared({});
    run(o, db_to_lin(0.0f), 5.0);
    ASSERT_GT(o.tap()->meter(1), 0.1f);
    o.reset();
    run(o, 0.0f, 0.01);
    EXPECT_EQ(o.tap()->meter(0), 0.0f);
    EXPECT_EQ(o.tap()->meter(1), 0.0f);
}

}  // namespace
