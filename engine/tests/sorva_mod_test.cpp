// The mono/duo synthesizer's control signals and oscillator blends: envelope timing at the voice rate, LFO
// rates and random shapes, glide step counts and the wave blends.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/sorva/env.h"
#include "dsp/sorva/osc.h"

namespace {

using dsp::sorva::env::Env;

constexpr float kVoiceRate = 192000.0f;  // 4 x 48 kHz

// Voice samples from a trigger at level 0 until the attack reaches the peak.
int attack_samples(float attack_ms) {
    Env e;
    e.set(attack_ms, 300.0f, 1.0f, 100.0f, false, kVoiceRate);
    e.trigger();
    int n = 0;
    while (e.stage() == Env::attacking && n < 10'000'000) {
        e.step();
        ++n;
    }
    return n;
}

TEST(SorvaEnv, AttackReachesThePeakAfterItsTime) {
    struct Case {
        float ms;
        int samples;  // the attack time at the voice rate, at least a quarter millisecond
    };
    const Case cases[] = {{0.0f, 48}, {0.1f, 48}, {1.0f, 192}, {10.0f, 1920}, {1000.0f, 192000}};
    for (const Case c : cases) {
        EXPECT_NEAR(attack_samples(c.ms), c.samples, 1 + c.samples / 1000) << c.ms << " ms";
    }
}

TEST(SorvaEnv, DecayLoopSustainAndRelease) {
    // Sustain 1: the decay ends on its first step.
    Env full;
    full.set(0.0f, 300.0f, 1.0f, 110.0f, false, kVoiceRate);
    full.trigger();
    while (full.stage() == Env::attacking) full.step();
    full.step();
    EXPECT_EQ(full.stage(), Env::sustaining);

    // Release from 1 with 110 ms: below 0.01 after 110 ms (40 dB), idle at 0 once below 1e-5.
    full.release();
    int n = 0;
    while (full.level() >= 0.01f) {
        full.step();
        ++n;
    }
    EXPECT_NEAR(n, 0.110 * kVoiceRate, 2.0);
    while (full.stage() != Env::idle) full.step();
    EXPECT_EQ(full.level(), 0.0f);

    // Loop: attack and decay alternate while held; the release ends the loop.
    Env loop;
    loop.set(1.0f, 2.0f, 0.2f, 5.0f, true, kVoiceRate);
    loop.trigger();
    int attacks = 0;
    Env::Stage last = loop.stage();
    for (int i = 0; i < 192 * 20; ++i) {
        loop.step();
        if (loop.stage() == Env::attacking && last != Env::attacking) ++attacks;
        EXPECT_NE(loop.stage(), Env::sustaining);
        last = loop.stage();
    }
    EXPECT_GE(attacks, 3);
    loop.release();
    for (int i = 0; i < 192 * 100; ++i) loop.step();
    EXPECT_EQ(loop.stage(), Env::idle);

    // A changed sustain is followed slowly in the sustain stage; a trigger restarts from the present level.
    full.set(0.0f, 1.0f, 0.5f, 110.0f, false, kVoiceRate);
    full.trigger();
    full.step();
    EXPECT_GT(full.level(), 0.0f);
}

TEST(SorvaLfo, RatesFollowSyncOrTheRateRow) {
    struct Case {
        float sync;
        float rate_hz;
        double tempo;
        double hz;
    };
    const Case cases[] = {
        {6, 5.5f, 120.0, 2.0},      // 1/4 at 120 bpm
        {1, 5.5f, 120.0, 0.125},    // 4/1
        {9, 5.5f, 90.0, 3.0},       // 1/8 at 90
        {12, 5.5f, 120.0, 12.0},    // 1/16t
        {0, 5.5f, 120.0, 5.5},      // off: the rate row
        {20, 5.5f, 120.0, 16.0},    // beyond the table: 1/32
    };
    for (const Case c : cases) {
        EXPECT_NEAR(dsp::sorva::env::lfo_increment(c.sync, c.rate_hz, c.tempo, 48000.0f) * 48000.0, c.hz, 1e-6)
            << c.sync;
    }
}

TEST(SorvaLfo, ShapesAndRandomValuesOnlyAfterTheFirstCycle) {
    const double inc = 0.01;
    struct Case {
        int shape;
        float at_quarter;  // output after 25 steps (phase 0.25)
    };
    const Case cases[] = {{0, 0.0f}, {1, 1.0f}, {2, -0.5f}, {3, 0.5f}, {4, 1.0f}, {5, 0.0f}, {6, 0.0f}};
    for (const Case c : cases) {
        dsp::sorva::env::Lfo lfo(7);
        float y = 0.0f;
        for (int i = 0; i < 25; ++i) y = lfo.step(inc, c.shape);
        EXPECT_NEAR(y, c.at_quarter, 1e-5) << c.shape;
        if (c.shape >= 5) {
            for (int i = 25; i < 99; ++i) EXPECT_EQ(lfo.step(inc, c.shape), 0.0f) << c.shape;
            for (int i = 99; i < 130; ++i) lfo.step(inc, c.shape);
            EXPECT_NE(lfo.output(), 0.0f) << c.shape;  // a value drawn at the wrap
        }
    }
}

TEST(SorvaGlide, LinearStepsEquallyAndExponentialSettles) {
    // 100 ms at 48 kHz: N = 4800 output samples.
    dsp::sorva::env::Glide lin;
    lin.snap(48.0f);
    lin.slide(60.0f, 4800.0f, false);
    int steps = 0;
    float prev = lin.position;
    while (lin.position != lin.target && steps < 10000) {
        lin.step();
        ++steps;
        if (lin.position != lin.target) {
            EXPECT_NEAR(lin.position - prev, 12.0f / 4800.0f, 1e-4f) << steps;
        }
        prev = lin.position;
    }
    EXPECT_EQ(steps, 4800);

    dsp::sorva::env::Glide ex;
    ex.snap(48.0f);
    ex.slide(60.0f, 4800.0f, true);
    for (int i = 0; i < 4800; ++i) ex.step();
    EXPECT_NEAR(60.0f - ex.position, 0.12f, 1e-3f);  // 99% of the interval
    for (int i = 0; i < 4800 * 3; ++i) ex.step();
    EXPECT_EQ(ex.position, 60.0f);  // snaps once within 1e-4
}

TEST(SorvaOsc, WaveBlends) {
    using dsp::sorva::osc::shape_of;
    struct Case {
        int wave;
        float shape, m;
        float tri, saw, pulse, width;
    };
    const Case cases[] = {
        {6, 0.0f, 0.0f, 1, 0, 0, 0.5f},          // variable: triangle
        {6, 1.0f / 3.0f, 0.0f, 0, 1, 0, 0.5f},   // saw
        {6, 2.0f / 3.0f, 0.0f, 0, 0, 1, 0.5f},   // square
        {6, 1.0f, 0.0f, 0, 0, 1, 0.06f},         // narrow pulse
        {6, 0.5f, 0.0f, 0, 0.5f, 0.5f, 0.5f},    // halfway saw to square
        {6, 0.9f, 0.5f, 0, 0, 1, 0.06f},         // modulation is clamped into the sweep
        {3, 0.5f, 0.0f, 0, 0, 1, 0.5f},          // square
        {5, 0.5f, 0.0f, 0, 0, 1, 0.12f},         // narrow pulse
        {4, 0.0f, 0.0f, 0, 0, 1, 0.03f},         // 0.3 - 0.38, clamped
        {4, 0.5f, 0.1f, 0, 0, 1, 0.4f},          // pwm widens
        {1, 0.5f, 0.0f, 0.5f, 0.5f, 0, 0.5f},    // sharktooth
    };
    for (const Case c : cases) {
        const auto mix = shape_of(c.wave, c.shape, c.m);
        EXPECT_NEAR(mix.tri, c.tri, 1e-5f) << c.wave << " " << c.shape;
        EXPECT_NEAR(mix.saw, c.saw, 1e-5f) << c.wave << " " << c.shape;
        EXPECT_NEAR(mix.pulse, c.pulse, 1e-5f) << c.wave << " " << c.shape;
        EXPECT_NEAR(mix.width, c.width, 1e-5f) << c.wave << " " << c.shape;
    }
}

// Band-limited waves keep the naive wave's level and lose its DC offset.
TEST(SorvaOsc, BandLimitedWavesMatchTheNaiveOnesAwayFromEdges) {
    using namespace dsp::sorva::osc;
    for (int wave : {0, 2, 5}) {
        const WaveMix mix = shape_of(wave, 0.5f, 0.0f);
        Osc o;
        const float dt = 1.0f / 400.0f;
        double sum = 0.0, worst_far = 0.0;
        float f = 0.0f;
        for (int i = 0; i < 400 * 4; ++i) {
            const float y = o.value(mix, dt);
            sum += y;
            const float p = o.phase;
            const bool near_edge = p < 2 * dt || p > 1 - 2 * dt || std::abs(p - mix.width) < 2 * dt ||
                                   std::abs(p - 0.5f) < 2 * dt;
            if (!near_edge) worst_far = std::max(worst_far, double(std::abs(y - naive(mix, p))));
            o.advance(dt, f);
        }
        EXPECT_LT(std::abs(sum / 1600.0), 0.01) << wave;
        EXPECT_LT(worst_far, 1e-5) << wave;
    }
}

}  // namespace
