// The rack's chorus/flanger, phaser, dimension, frequency shifter and tape stop: the shift measured by FFT,
// stability at extreme feedback, the phaser's stage limits, and the tape's lag and return.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nimb/fx/modulation.h"
#include "dsp/nimb/fx/shifter.h"
#include "rack_support.h"

namespace {

using namespace rack_test;

constexpr float kRate = 48000.0f;

// Frequency of the strongest FFT bin of x (Hann window), to the bin spacing rate / n.
double peak_hz(std::span<const float> x) {
    const std::size_t n = x.size();
    dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
    fft.forward(in.data(), out.data());
    std::size_t best = 1;
    for (std::size_t k = 1; k < n / 2; ++k)
        if (std::abs(out[k]) > std::abs(out[best])) best = k;
    return double(best) * kRate / double(n);
}

template <class U>
Stereo render(U& unit, std::span<const float> v, Stereo io) {
    unit.prepare(kRate);
    unit.reset();
    run(unit, v, io, {});
    return io;
}

TEST(RackShifter, MovesEveryPartialByTheShiftMeasuredByFft) {
    // 16384 points at 48 kHz: bins of 2.93 Hz.
    struct Case {
        float shift, spread;
        double left_hz, right_hz;
    };
    const Case cases[] = {
        {100.0f, 0.0f, 1100.0, 1100.0},
        {100.0f, 1.0f, 1100.0, 900.0},
        {-250.0f, 0.0f, 750.0, 750.0},
        {-250.0f, 1.0f, 750.0, 1250.0},
    };
    for (const Case& c : cases) {
        dsp::nimb::fx::Shifter s;
        const Stereo out = render(s, std::array<float, 5>{c.shift, 0.0f, 0.0f, c.spread, 1.0f},
                                  mono(sine(16384 + 4800, 1000.0f, 0.5f)));
        EXPECT_NEAR(peak_hz(std::span(out.left).subspan(4800)), c.left_hz, 3.0) << c.shift << " " << c.spread;
        EXPECT_NEAR(peak_hz(std::span(out.right).subspan(4800)), c.right_hz, 3.0) << c.shift << " " << c.spread;
        // Single sideband: the mirror image stays far below the shifted tone.
        const std::span<const float> l(out.left.data() + 4800, 16384);
        EXPECT_GT(tone_amp(l, c.left_hz), 30.0 * tone_amp(l, 2000.0 - c.left_hz)) << c.shift;
    }
}

TEST(RackShifter, RingModeMakesBothSidebands) {
    dsp::nimb::fx::Shifter s;
    const Stereo out = render(s, std::array<float, 5>{200.0f, 1.0f, 0.0f, 0.0f, 1.0f}, mono(sine(24000, 1000.0f, 0.5f)));
    const std::span<const float> l(out.left.data() + 4800, 19200);
    EXPECT_NEAR(tone_amp(l, 800.0), 0.25, 0.01);
    EXPECT_NEAR(tone_amp(l, 1200.0), 0.25, 0.01);
    EXPECT_LT(tone_amp(l, 1000.0), 0.005);
}

// Feedback round the shifter: at 0 Hz and half the rate both chains of the pair give back their input's sign,
// so a level there comes out on both sides of the shift, and the shift can fold it back onto itself 3 dB up a
// pass; whether it lines up depends on the shift, the rate and the pair's delay. Drawn shifts, spreads, rates
// and feedbacks up to the top of the range, after a DC step or a noise burst: the output never grows past its
// input's level by much, and is below -90 dBFS once the unit's tail has passed.
TEST(RackShifter, FeedbackDiesAwayAtEveryShiftAndRate) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float rates[] = {8000.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    struct Case {
        float rate, shift, spread, feedback;
        bool dc;
    };
    // The settings the loop once grew at, then drawn ones.
    std::vector<Case> cases = {{48000.0f, -259.7f, 0.0f, 0.9f, true}, {32000.0f, 259.7f, 0.0f, 0.9f, false}};
    for (int i = 0; i < 40; ++i) {
        const float r = u(rng);
        const float shift = r < 0.3f ? 30.0f * (2.0f * u(rng) - 1.0f) : 2000.0f * (2.0f * u(rng) - 1.0f);
        cases.push_back({rates[std::size_t(u(rng) * 5.999f)], shift, u(rng) < 0.5f ? 0.0f : u(rng),
                         0.7f + 0.2f * u(rng), u(rng) < 0.5f});
    }
    for (const Case& c : cases) {
        const std::array<float, 5> v{c.shift, 0.0f, c.feedback, c.spread, 1.0f};
        const double tail = dsp::nimb::fx::Shifter::tail_seconds(v, c.rate);
        ASSERT_TRUE(std::isfinite(tail));
        const std::size_t input = std::size_t(0.2f * c.rate);
        const std::size_t quiet = input + std::size_t(std::ceil(tail * c.rate));
        const std::size_t n = quiet + std::size_t(0.25f * c.rate);
        Stereo io{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
        std::uint32_t seed = 11;
        for (std::size_t i = 0; i < input; ++i) {
            seed = seed * 1664525u + 1013904223u;
            io.left[i] = io.right[i] = c.dc ? 0.5f : float(int(seed >> 9) % 2001 - 1000) / 2000.0f;
        }
        dsp::nimb::fx::Shifter s;
        s.prepare(c.rate);
        Transport t;
        t.rate = c.rate;
        run(s, v, io, t);
        float peak = 0.0f, late = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float m = std::max(std::abs(io.left[i]), std::abs(io.right[i]));
            peak = std::max(peak, m);
            if (i >= quiet) late = std::max(late, m);
        }
        const std::string where = "rate " + std::to_string(c.rate) + " shift " + std::to_string(c.shift) +
                                  " spread " + std::to_string(c.spread) + " feedback " + std::to_string(c.feedback) +
                                  (c.dc ? " dc" : " noise");
        EXPECT_LT(peak, 4.0f) << where;
        EXPECT_LT(db(late), -90.0) << where << ", tail " << tail << " s";
    }
}

TEST(RackModDelay, DepthZeroIsAPlainDelayAndNegativeFeedbackStaysStable) {
    dsp::nimb::fx::ModDelay chorus(2);
    // depth 0, base 10 ms, no feedback, fully wet: an impulse comes back once, 480 samples later.
    Stereo io{std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
    io.left[0] = io.right[0] = 1.0f;
    const Stereo out = render(chorus, std::array<float, 5>{1.0f, 0.0f, 10.0f, 0.0f, 1.0f}, io);
    for (std::size_t i = 0; i < 2000; ++i) {
        EXPECT_NEAR(out.left[i], i == 480 ? 1.0f : 0.0f, 1e-6f) << i;
        EXPECT_NEAR(out.right[i], i == 480 ? 1.0f : 0.0f, 1e-6f) << i;
    }

    dsp::nimb::fx::ModDelay flanger(1);
    std::vector<float> noise(96000);
    std::uint32_t seed = 7;
    for (float& v : noise) v = float(int((seed = seed * 1664525u + 1013904223u) >> 9) % 2001 - 1000) / 1000.0f;
    const Stereo f = render(flanger, std::array<float, 5>{0.5f, 2.0f, 1.0f, -0.95f, 1.0f}, mono(noise));
    EXPECT_LT(rms(std::span(f.left).subspan(72000)), 3.0 * rms(std::span(noise).subspan(72000)));
    for (float v : f.left) ASSERT_TRUE(std::isfinite(v));
}

TEST(RackPhaser, StageCountIsHeldBetweenTwoAndEight) {
    const std::vector<float> in = sine(4800, 700.0f, 0.5f);
    auto with = [&](float stages) {
        dsp::nimb::fx::Phaser p;
        return render(p, std::array<float, 6>{0.5f, 0.7f, 800.0f, 0.3f, 1.0f, stages}, mono(in)).left;
    };
    EXPECT_EQ(with(0.0f), with(2.0f));
    EXPECT_EQ(with(1.0f), with(2.0f));
    EXPECT_EQ(with(9.0f), with(8.0f));
    EXPECT_EQ(with(std::numeric_limits<float>::quiet_NaN()), with(2.0f));
    EXPECT_EQ(with(-5.0f), with(2.0f));
    EXPECT_NE(with(4.0f), with(2.0f));
    EXPECT_NE(with(4.0f), with(8.0f));
}

TEST(RackPhaser, MixOneNotchesTheSweptFrequency) {
    // With no sweep (rate 0) and no feedback, half dry plus half all-passed cancels where the two stages turn
    // the phase by 180 degrees: the centre frequency.
    dsp::nimb::fx::Phaser p;
    const Stereo out = render(p, std::array<float, 6>{0.0f, 0.0f, 1000.0f, 0.0f, 1.0f, 2.0f}, mono(sine(24000, 1000.0f, 0.5f)));
    EXPECT_LT(tone_amp(std::span(out.left).subspan(4800), 1000.0), 0.01);
}

TEST(RackDimension, MixZeroPassesAndMixOneWidens) {
    const std::vector<float> in = sine(9600, 300.0f, 0.5f);
    dsp::nimb::fx::Dimension d0, d1;
    EXPECT_EQ(render(d0, std::array<float, 3>{1.0f, 0.5f, 0.0f}, mono(in)).left, in);
    const Stereo wide = render(d1, std::array<float, 3>{1.0f, 0.5f, 1.0f}, mono(in));
    double diff = 0.0;
    for (std::size_t i = 2400; i < in.size(); ++i) diff = std::max(diff, double(std::abs(wide.left[i] - wide.right[i])));
    EXPECT_GT(diff, 0.05) << "left and right taps differ";
}

TEST(RackTape, LagStopsAtTheLineAndSilenceAtFullStop) {
    dsp::nimb::fx::Tape t;
    t.prepare(kRate);
    t.reset();
    const std::array<float, 1> stop = {1.0f};
    const std::size_t limit = t.line_length() - 8;
    Stereo io = mono(sine(64, 200.0f, 0.5f));
    for (std::size_t blk = 0; blk * 64 < limit + 9600; ++blk) {
        io = mono(sine(64, 200.0f, 0.5f));
        run(t, stop, io, {});
    }
    EXPECT_EQ(t.lag(), float(limit));
    for (float v : io.left) EXPECT_EQ(v, 0.0f);
}

TEST(RackTape, DivesInPitchAndReturnsToTheLiveInputWithin20ms) {
    dsp::nimb::fx::Tape t;
    t.prepare(kRate);
    t.reset();
    // Half stop: read speed 0.25, so a 1 kHz tone comes back at 250 Hz once engaged.
    Stereo dive = mono(sine(48000, 1000.0f, 0.5f));
    run(t, std::array<float, 1>{0.5f}, dive, {});
    const std::span<const float> tail(dive.left.data() + 24000, 24000);
    EXPECT_GT(tone_amp(tail, 250.0), 10.0 * tone_amp(tail, 1000.0));
    Stereo back = mono(sine(1920, 1000.0f, 0.5f));
    const std::vector<float> live = back.left;
    run(t, std::array<float, 1>{0.0f}, back, {});
    for (std::size_t i = 960; i < 1920; ++i) EXPECT_EQ(back.left[i], live[i]) << i;
    EXPECT_EQ(t.lag(), 0.0f);
}

}  // namespace
