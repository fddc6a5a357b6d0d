// The chorus measured through impulses and rendered noise: where the tap reads, how the mix blends, and that
// feedback stays bounded.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/more/chorus.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"
#include "time_fx_support.h"

namespace {

dsp::more::Chorus chorus(const dsp::ParamMap& params) {
    dsp::more::Chorus c;
    c.prepare(1024, 48000.0f);
    c.set_params(params);
    return c;
}

// The frame at which an impulse comes back, with no movement (depth 0).
TEST(Chorus, DelayClamps) {
    struct Case {
        double delay_ms, depth_ms;
        std::size_t echo_at;
    };
    const Case cases[] = {
        {12.0, 0.0, 576},
        {1.0, 0.0, 48},
        {0.2, 0.0, 24},     // under 0.5 ms: held at 0.5 ms
        {-5.0, 0.0, 24},
        {200.0, 0.0, 4798},  // past the 100 ms line: held at its length less two samples
    };
    for (const Case& c : cases) {
        dsp::more::Chorus ch = chorus({{"delay_ms", c.delay_ms}, {"depth_ms", c.depth_ms}, {"mix", 1.0}});
        std::vector<float> l = time_fx::impulse(6000), r = l;
        time_fx::render(ch, l, r, 6000);
        EXPECT_FLOAT_EQ(l[0], 0.5f) << c.delay_ms;  // the dry half
        EXPECT_FLOAT_EQ(l[c.echo_at], 1.0f) << c.delay_ms;
        EXPECT_FLOAT_EQ(r[c.echo_at], 1.0f) << c.delay_ms;
    }
}

TEST(Chorus, MixAndReset) {
    const std::vector<float> in = time_fx::noise(4800, 0.5f);
    dsp::more::Chorus dry = chorus({{"mix", 0.0}, {"feedback", 0.5}});
    std::vector<float> l = in, r = in;
    time_fx::render(dry, l, r);
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);

    // After reset the lines are silent: the first 12 ms are the dry part alone (1 - mix / 2).
    dsp::more::Chorus c = chorus({{"depth_ms", 0.0}});
    l = in, r = in;
    time_fx::render(c, l, r);
    c.reset();
    l = in, r = in;
    time_fx::render(c, l, r);
    for (std::size_t i = 0; i < 576; ++i) ASSERT_FLOAT_EQ(l[i], 0.8f * in[i]) << i;
    EXPECT_NE(l[700], 0.8f * in[700]);
}

TEST(Chorus, FeedbackRingsButStaysBounded) {
    dsp::more::Chorus c = chorus({{"delay_ms", 1.0}, {"depth_ms", 0.5}, {"feedback", 0.9}, {"mix", 1.0}});
    std::vector<float> l = time_fx::noise(5 * 48000, 0.5f), r = l;
    time_fx::render(c, l, r);
    EXPECT_LT(time_fx::peak(l), 12.0f);
    EXPECT_GT(time_fx::peak(l), 1.0f);
}

// The tap moves at `rate_hz` by `depth_ms`: a 100 Hz tone through the wet path is read back as a delay (its
// phase against the input over one period of the tone), and that delay swings around `delay_ms` at the rate.
TEST(Chorus, DelaySwingsAtItsRate) {
    struct Case {
        double rate_hz, depth_ms;
    };
    const Case cases[] = {{2.0, 2.0}, {0.75, 1.0}, {5.0, 3.0}};
    constexpr double kRate = 48000.0, kTone = 100.0, kDelayMs = 10.0;
    constexpr std::size_t kN = 4 * 48000, kPeriod = 480;  // one period of the tone
    for (const Case& c : cases) {
        dsp::more::Chorus ch =
            chorus({{"rate_hz", c.rate_hz}, {"depth_ms", c.depth_ms}, {"delay_ms", kDelayMs}, {"mix", 1.0}});
        const std::vector<float> in = time_fx::sine(kN, float(kTone), 0.5f);
        std::vector<float> l = in, r = in;
        time_fx::render(ch, l, r);
        // The wet part alone (mix 1 keeps half the dry), demodulated against the tone.
        std::vector<float> delay_ms(kN, 0.0f);
        double re = 0.0, im = 0.0;
        std::vector<double> cr(kN), ci(kN);
        for (std::size_t i = 0; i < kN; ++i) {
            const double wet = double(l[i]) - 0.5 * double(in[i]);
            const double w = 2.0 * M_PI * kTone * double(i) / kRate;
            cr[i] = wet * std::sin(w);
            ci[i] = wet * std::cos(w);
        }
        for (std::size_t i = 0; i < kN; ++i) {
            re += cr[i];
            im += ci[i];
            if (i >= kPeriod) re -= cr[i - kPeriod], im -= ci[i - kPeriod];
            if (i + 1 < kPeriod) continue;
            // sin(w - phi) against sin w and cos w: phase phi = atan2(-im, re); the delay is phi / (2 pi f).
            const double phi = std::atan2(-im, re);
            delay_ms[i - kPeriod / 2] = float(1000.0 * phi / (2.0 * M_PI * kTone));
        }
        // Half a second in (the line has filled), over whole periods of the slowest case.
        const std::size_t from = 24000, to = kN - 24000;
        const double swing = korvane_test::fit_sine(delay_ms, c.rate_hz, kRate, from, to).amplitude;
        EXPECT_NEAR(swing, c.depth_ms, 0.1 * c.depth_ms) << c.rate_hz;
        EXPECT_LT(korvane_test::fit_sine(delay_ms, 2.0 * c.rate_hz, kRate, from, to).amplitude, 0.1 * c.depth_ms)
            << c.rate_hz;
    }
}

TEST(Chorus, MetersAndNoAllocation) {
    dsp::more::Chorus c = chorus({{"rate_hz", 1.0}});
    std::vector<float> l(12000, 0.25f), r(12000, 0.25f);
    korvane_test::AllocScope scope;
    c.process(l, r, {});
    EXPECT_NEAR(c.tap()->meter(0), 0.25f, 1e-4f);  // a quarter second at 1 Hz
    EXPECT_GT(c.tap()->meter(1), 0.2f);
    c.process(std::span<float>(), std::span<float>(), {});
    EXPECT_EQ(c.tap()->meter(1), 0.0f);
    EXPECT_NEAR(c.tap()->meter(0), 0.25f, 1e-4f);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
