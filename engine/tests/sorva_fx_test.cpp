// The mono/duo synthesizer's half-band decimator, tape delay and spring reverb, measured on their outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/sorva/fx.h"

namespace {

using dsp::sorva::fx::HalfBand;

// The taps as published, rounded to six significant digits.
constexpr double kTaps[16] = {0.317058,    -0.102394,   0.0576479,   -0.0373941,  0.0255330,    -0.0177004,
                              0.0122205,   -0.00829688, 0.00548391,  -0.00349517, 0.00212544,   -0.00121673,
                              0.000643172, -0.000304187, 0.000121006, -0.0000342748};

TEST(SorvaHalfBand, TapsMatchTheKaiserDesign) {
    const HalfBand hb;
    // Rounding to six digits can move a tap by about 5e-6 of its size, so the margin is relative
    // to each tap. A fixed margin wide enough for tap 0 would let tap 15 be off by almost a tenth.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(hb.coefficients()[k], kTaps[k], std::abs(kTaps[k]) * 1e-5) << k;
}

TEST(SorvaHalfBand, ImpulseResponseAndDcGain) {
    struct Case {
        bool as_second;  // the impulse is b of the first call, else a
    };
    for (const Case c : {Case{false}, Case{true}}) {
        HalfBand hb;
        const auto& h = hb.coefficients();
        for (int call = 1; call <= 40; ++call) {
            const float a = call == 1 && !c.as_second ? 1.0f : 0.0f;
            const float b = call == 1 && c.as_second ? 1.0f : 0.0f;
            const float y = hb.process(a, b);
            float want = 0.0f;
            // An impulse in b meets only the centre tap and leaves as 0.5 sixteen calls later. One
            // in a meets the other taps from the outside in, h[15] on call 1 to h[0] on call 16,
            // then mirrored from h[0] on call 17 to h[15] on call 32.
            if (c.as_second) {
                want = call == 17 ? 0.5f : 0.0f;
            } else if (call <= 16) {
                want = h[std::size_t(16 - call)];
            } else if (call <= 32) {
                want = h[std::size_t(call - 17)];
            }
            // Exact equality works because a single impulse leaves one non-zero product in each
            // sum, so nothing is rounded.
            EXPECT_EQ(y, want) << "call " << call << (c.as_second ? " (b)" : " (a)");
        }
    }
    HalfBand hb;
    float y = 0.0f;
    // Forty calls outlast the 32-call response, so the last y is the settled gain: 0.5 plus twice
    // the sum of the 16 taps, just under 1.
    for (int i = 0; i < 40; ++i) y = hb.process(1.0f, 1.0f);
    EXPECT_NEAR(y, 0.9999956, 3e-7);
}

// Two stages bring the 4x voice down to the output rate; a frame's output is its newest voice sample 24 frames
// later.
TEST(SorvaHalfBand, TwoStagesDelayTheVoiceBy24Frames) {
    HalfBand first, second;
    std::vector<float> out;
    for (int frame = 0; frame < 64; ++frame) {
        const float v3 = frame == 0 ? 1.0f : 0.0f;
        const float a = first.process(0.0f, 0.0f);
        // The impulse is b of the first stage's call 2 and leaves halved on call 18, the second
        // call of frame 8. There it becomes b of the second stage and leaves halved again 16
        // frames later, as 0.25 at frame 24.
        const float b = first.process(0.0f, v3);
        out.push_back(second.process(a, b));
    }
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, 24);
    EXPECT_NEAR(out[23], out[25], 1e-7);  // symmetric about it: linear phase

    // A slow sine comes out as itself, 24 frames late, without loss.
    HalfBand f2, s2;
    const double w = 2.0 * std::numbers::pi * 1000.0 / 192000.0;
    double worst = 0.0;
    for (int frame = 0; frame < 400; ++frame) {
        float v[4];
        for (int j = 0; j < 4; ++j) v[j] = float(std::sin(w * (4 * frame + j)));
        // This call needs its own statement: the filter keeps history, and C++ does not fix the
        // order in which two calls inside one argument list run.
        const float a = f2.process(v[0], v[1]);
        const float y = s2.process(a, f2.process(v[2], v[3]));
        // The first stage remembers 32 calls, or 16 frames, and the second 32 frames, so by frame
        // 64 the start-up transient is gone. The +3 picks the newest of the four voice samples of
        // the frame 24 back.
        if (frame >= 64) worst = std::max(worst, std::abs(y - std::sin(w * (4 * (frame - 24) + 3))));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(SorvaFxSizes, BuffersFollowTheRate) {
    struct Case {
        float rate;
        std::size_t allpass[6], a, b, tape;
    };
    // The tape length fits 2.2 s plus 8 samples: 105600 + 8 at 48 kHz and 211200 + 8 at 96 kHz.
    // Spring lengths are rounded at each rate, not doubled, so 148 becomes 297 and 225 becomes
    // 451.
    const Case cases[] = {
        {48000.0f, {148, 225, 302, 427, 542, 667}, 1790, 2107, 105608},
        {96000.0f, {297, 451, 604, 854, 1084, 1334}, 3580, 4214, 211208},
    };
    for (const Case& c : cases) {
        dsp::sorva::fx::Spring spring;
        spring.prepare(c.rate);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(spring.allpass_length(i), c.allpass[i]) << c.rate << " " << i;
        EXPECT_EQ(spring.line_a_length(), c.a) << c.rate;
        EXPECT_EQ(spring.line_b_length(), c.b) << c.rate;
        dsp::sorva::fx::TapeDelay tape;
        tape.prepare(c.rate);
        EXPECT_EQ(tape.length(), c.tape) << c.rate;
    }
}

TEST(SorvaTapeDelay, SnapsToTheFirstTimeThenGlides) {
    dsp::sorva::fx::TapeDelay tape;
    tape.prepare(48000.0f);
    // The first call after prepare has no earlier time to glide from, so the delay is at once 0.35
    // x 48000 = 16800 samples.
    tape.process(0.0f, 0.35f, 0.0f, 1.0f, 3500.0f);
    EXPECT_EQ(tape.delay_samples(), 16800.0f);
    // To 0.7 s with an 8/rate coefficient: 63% of the way after 1/8 s.
    for (int i = 0; i < 6000; ++i) tape.process(0.0f, 0.7f, 0.0f, 1.0f, 3500.0f);
    EXPECT_NEAR(tape.delay_samples(), 16800.0f + 16800.0f * (1.0f - std::exp(-1.0f)), 30.0f);
    // A reset forgets the glide as well, so the next call jumps straight to 0.7 x 48000 = 33600.
    tape.reset();
    tape.process(0.0f, 0.7f, 0.0f, 1.0f, 3500.0f);
    EXPECT_EQ(tape.delay_samples(), 33600.0f);
}

TEST(SorvaTapeDelay, EchoesArriveOnTimeAndStayBoundedAtFullFeedback) {
    dsp::sorva::fx::TapeDelay tape;
    tape.prepare(48000.0f);
    const std::size_t n = 48000 * 6;
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A unit impulse, then a loud 100 ms burst.
        const bool burst = i >= 20000 && i < 24800;
        const float x = i == 0 ? 1.0f : (burst ? float(std::sin(0.05 * double(i))) : 0.0f);
        const auto [l, r] = tape.process(x, 0.35f, 0.95f, 1.0f, 12000.0f);
        left[i] = l;
        right[i] = r;
    }
    // The unit impulse at 0: the left echo within the wow's reach of 16800, the right one ~1.2% + 0.7 ms behind.
    const auto first_peak = [](const std::vector<float>& v) {
        // The search skips the first 100 samples, around the impulse itself, and stops at 20000,
        // where the burst starts. The impulse's second echo, near 33600, lies outside it too.
        return std::max_element(v.begin() + 100, v.begin() + 20000, [](float a, float b) { return std::abs(a) < std::abs(b); }) -
               v.begin();
    };
    const auto l = first_peak(left), r = first_peak(right);
    EXPECT_GE(l, 16800 - 45);
    EXPECT_LE(l, 16800 + 45);
    // The expected lag is 201.6 + 33.6 = 235.2 samples, 0.7 ms being 33.6 samples at 48 kHz.
    EXPECT_NEAR(double(r - l), 16800 * 0.012 + 33.6, 12.0);
    // At feedback 0.95 the loop's saturation keeps every echo bounded.
    float peak = 0.0f;
    // Counting from 30000 leaves out the burst's own input, which ends at 24800; its first echo
    // comes near 36800, and about fifteen more trips round the loop fit before the end.
    for (std::size_t i = 30000; i < n; ++i) peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 2.0f);
}

TEST(SorvaSpring, LongerDecayRingsLongerAndTheTailDies) {
    auto tail = [](float decay) {
        dsp::sorva::fx::Spring spring;
        spring.prepare(48000.0f);
        double early = 0.0, late = 0.0;
        for (int i = 0; i < 48000 * 3; ++i) {
            float l = i == 0 ? 1.0f : 0.0f, r = l;
            // The spring writes its output over l and r, so the sums below measure the output.
            // Each call of the lambda builds a new spring, so no ringing carries over between
            // decay settings.
            spring.process(l, r, 1.0f, decay, 0.5f);
            // Energy is summed from 0.5 s to 1 s, and in the next line from 2 s to 3 s.
            if (i >= 24000 && i < 48000) early += double(l) * l;
            if (i >= 48000 * 2) late += double(l) * l;
        }
        return std::pair{early, late};
    };
    const auto [short_early, short_late] = tail(0.0f);
    const auto [long_early, long_late] = tail(1.0f);
    EXPECT_GT(long_early, short_early * 10.0);
    EXPECT_LT(long_late, long_early);  // a loop gain of 0.97 x 0.98 still decays
    EXPECT_GT(long_early, 0.0);
}

TEST(SorvaFastTanh, RationalCurveClampedAtItsEnds) {
    using dsp::sorva::fx::fast_tanh;
    struct Case {
        float x, y;
    };
    const Case cases[] = {{0.0f, 0.0f}, {1.0f, 28.0f / 36.0f}, {-1.0f, -28.0f / 36.0f}, {4.96f, 1.0f}, {5.0f, 1.0f},
                          {-100.0f, -1.0f}};
    // The value at 1 matches x(27 + x²) / (27 + 9x²) = 28/36. That curve would give about 1.03 at
    // 4.96, so the 1 expected there depends on the clamp.
    for (const Case c : cases) EXPECT_NEAR(fast_tanh(c.x), c.y, 1e-6) << c.x;
}

}  // namespace
