// The clipper measured through its output: the filter prototype, the knee, the 48-sample latency, the ceiling
// on square waves, noise and inter-sample peaks, the delta output, smoothing and the meter slots.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "dsp/classic/clipper.h"
#include "dsp/factory.h"
#include "tone_render.h"
#include "support/signal.h"

namespace {

using dsp::classic::Clipper;
using tone_test::render;
using tone_test::Stereo;

constexpr std::size_t kLatency = 48;

float level(double db) { return std::pow(10.0f, float(db) / 20.0f); }

Clipper prepared(const dsp::ParamMap& params, float rate = 48000.0f) {
    Clipper c;
    c.prepare(1024, rate);
    c.set_params(params);
    return c;
}

std::vector<float> sine(std::size_t n, double hz, double amp, double rate = 48000.0, double phase = 0.0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(amp * std::sin(2.0 * M_PI * hz * double(i) / rate + phase));
    return v;
}

std::vector<float> square(std::size_t n, double hz, double amp, double rate = 48000.0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::fmod(double(i) * hz / rate, 1.0) < 0.5 ? float(amp) : -float(amp);
    return v;
}

using korvane_test::peak;

TEST(Clipper, PrototypeIsASymmetricUnityGainLowPass) {
    const std::array<float, 129> h = dsp::classic::clipper_prototype();
    EXPECT_NEAR(h[64], 0.2500061f, 1e-6f);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-6);
    for (std::size_t n = 0; n < 64; ++n) ASSERT_EQ(h[n], h[128 - n]) << n;
    // Zeros of the quarter-band sinc fall on every fourth tap from the centre.
    for (std::size_t n = 0; n < 129; n += 4) {
        if (n != 64) {
            EXPECT_NEAR(h[n], 0.0f, 1e-9f) << n;
        }
    }
}

TEST(Clipper, KneeWorkedNumbers) {
    struct Case {
        float in, ceiling, shape, out;
    };
    const float c = level(-1.0);  // 0.8912509
    const Case cases[] = {
        {0.5f, c, 0.3f, 0.5f},  // below the knee start 0.6238756: unchanged
        {0.7f, c, 0.3f, 0.6980077f},
        {1.0f, c, 0.3f, 0.8609833f},
        {2.0f, c, 0.3f, 0.8912328f},
        {10.0f, c, 0.3f, 0.8912509f},
        {-1.0f, c, 0.3f, -0.8609833f},  // odd symmetry
        {0.85f, c, 0.0f, 0.85f},        // hard: unchanged up to the ceiling, then flat
        {1.5f, c, 0.0f, c},
        {-3.0f, 0.5f, 0.0f, -0.5f},
        {0.1f, 1.0f, 1.0f, std::tanh(0.1f)},  // shape 1: the knee starts at 0 and bends everything
        {0.5f, 1.0f, 1.0f, std::tanh(0.5f)},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(dsp::classic::clipper_curve(k.in, k.ceiling, k.shape), k.out, 2e-7f)
            << k.in << " at ceiling " << k.ceiling << ", shape " << k.shape;
    }
}

TEST(Clipper, LatencyIs48AndASmallImpulseComesOutCentredThere) {
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        Clipper c = prepared({}, rate);
        EXPECT_EQ(c.latency(), kLatency) << rate;
        Stereo x{std::vector<float>(400, 0.0f), std::vector<float>(400, 0.0f)};
        const std::size_t at = 100;
        x.left[at] = 0.1f;  // far below the knee start
        x.right[at] = -0.05f;
        const Stereo y = render(c, x, 37);
        std::size_t best = 0;
        for (std::size_t i = 0; i < y.left.size(); ++i) {
            if (std::abs(y.left[i]) > std::abs(y.left[best])) best = i;
        }
        EXPECT_EQ(best, at + kLatency) << rate;
        // The whole chain is linear phase: the ringing is symmetric around the centre, and so is each channel.
        for (std::size_t k = 1; k < 40; ++k) {
            ASSERT_NEAR(y.left[best - k], y.left[best + k], 1e-7f) << rate << " Hz, " << k;
            ASSERT_NEAR(y.right[best + k], -0.5f * y.left[best + k], 1e-7f) << rate << " Hz, " << k;
        }
        EXPECT_NEAR(y.left[best], 0.1f, 0.01f);
        EXPECT_EQ(Clipper().latency(), kLatency);
        EXPECT_EQ(dsp::create("clipper")->latency(), kLatency);
    }
}

TEST(Clipper, NothingExceedsTheCeiling) {
    enum class Signal { square, noise, inter_sample };
    struct Case {
        Signal signal;
        double hz, input_db, ceiling_db, shape;
    };
    const Case cases[] = {
        {Signal::square, 50.0, 24.0, -1.0, 0.3},   {Signal::square, 1000.0, 24.0, -1.0, 0.0},
        {Signal::square, 997.0, 0.0, -6.0, 1.0},   {Signal::square, 5000.0, 12.0, 0.0, 0.0},
        {Signal::square, 11000.0, 24.0, -12.0, 0.5}, {Signal::noise, 0.0, 24.0, -1.0, 0.0},
        {Signal::noise, 0.0, 0.0, 0.0, 0.3},       {Signal::inter_sample, 12000.0, 0.0, -1.0, 0.0},
        {Signal::inter_sample, 12000.0, 6.0, -0.1, 0.3},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
    const std::size_t n = 24000;
    for (const Case& k : cases) {
        Stereo x;
        switch (k.signal) {
            case Signal::noise:
                x.left.resize(n);
                x.right.resize(n);
                for (std::size_t i = 0; i < n; ++i) x.left[i] = full_scale(rng), x.right[i] = full_scale(rng);
                break;
            case Signal::inter_sample:
                // A quarter-rate tone sampled 45 degrees off its peaks: every sample is at full scale, the wave
                // between them 3 dB above it.
                x.left = sine(n, k.hz, std::sqrt(2.0), 48000.0, M_PI / 4.0);
                x.right = x.left;
                break;
            case Signal::square:
                x.left = square(n, k.hz, 1.0);
                x.right = x.left;
                for (float& v : x.right) v = -v;
                break;
        }
        Clipper c = prepared({{"input_db", k.input_db}, {"ceiling_db", k.ceiling_db}, {"shape", k.shape}});
        const Stereo y = render(c, x, 113);
        const float ceiling = level(k.ceiling_db);
        const float p = std::max(peak(y.left), peak(y.right));
        const int kind = int(k.signal);
        EXPECT_LE(p, ceiling) << kind << " at " << k.hz << " Hz +" << k.input_db << " dB into " << k.ceiling_db;
        EXPECT_GT(p, 0.8f * ceiling) << kind << " at " << k.hz << " Hz +" << k.input_db << " dB into " << k.ceiling_db;
    }
}

TEST(Clipper, QuietSignalPassesDelayedAndDeltaHearsOnlyWhatIsClipped) {
    struct Case {
        double amp, input_db;
        float max_error;  // the filters' passband ripple for a quiet one; 0 tolerance for what delta adds
    };
    const Case cases[] = {{0.5, 0.0, 2e-4f}, {0.05, 12.0, 2e-4f}, {1.0, 6.0, 0.0f}, {0.9, 18.0, 0.0f}};
    for (const Case& k : cases) {
        const Stereo x{sine(9600, 997.0, k.amp), sine(9600, 440.0, k.amp)};
        Clipper plain = prepared({{"input_db", k.input_db}});
        Clipper delta = prepared({{"input_db", k.input_db}, {"delta", 1.0}});
        const Stereo y = render(plain, x, 64);
        const Stereo d = render(delta, x, 200);
        const float gain = level(k.input_db);
        for (std::size_t i = kLatency; i < x.left.size(); ++i) {
            const float dry_l = x.left[i - kLatency] * gain;
            const float dry_r = x.right[i - kLatency] * gain;
            // The clipped signal and what delta plays add up to the (gained) input, delayed.
            ASSERT_NEAR(y.left[i] + d.left[i], dry_l, 1e-6f) << k.amp << ", " << i;
            ASSERT_NEAR(y.right[i] + d.right[i], dry_r, 1e-6f) << k.amp << ", " << i;
            // Past the filters' ringing at the tone's abrupt start.
            if (k.max_error > 0.0f && i >= kLatency + 64) {
                ASSERT_NEAR(y.left[i], dry_l, k.max_error) << k.amp << ", " << i;
                ASSERT_NEAR(d.right[i], 0.0f, k.max_error) << k.amp << ", " << i;
            }
        }
        if (k.max_error == 0.0f) {
            EXPECT_GT(peak(d.left, kLatency), 0.05f) << k.amp;
        }
    }
}

TEST(Clipper, CeilingAboveZeroActsAsZero) {
    const Stereo x{sine(4800, 100.0, 1.5), sine(4800, 150.0, 1.5)};
    Clipper a = prepared({{"ceiling_db", 3.0}});
    Clipper b = prepared({{"ceiling_db", 0.0}});
    const Stereo ya = render(a, x);
    const Stereo yb = render(b, x);
    EXPECT_EQ(ya.left, yb.left);
    EXPECT_EQ(ya.right, yb.right);
    EXPECT_EQ(a.tap()->meter(2), 1.0f);
}

TEST(Clipper, FirstSixteenOutputsAfterResetAreSilent) {
    Clipper c = prepared({{"input_db", 24.0}, {"output_db", 6.0}});
    render(c, {sine(1000, 300.0, 1.0), sine(1000, 300.0, 1.0)});
    c.reset();
    const Stereo y = render(c, {std::vector<float>(40, 0.9f), std::vector<float>(40, -0.9f)}, 7);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(y.left[i], 0.0f) << i;
        ASSERT_EQ(y.right[i], 0.0f) << i;
    }
}

TEST(Clipper, ParametersGlideAfterTheFirstSetAndSnapAfterPrepare) {
    Clipper c = prepared({{"ceiling_db", -1.0}});
    auto tap = c.tap();
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    c.process(l, r, {});
    EXPECT_EQ(tap->meter(2), level(-1.0));

    // A new ceiling moves by one 20 ms smoothing step per sample.
    c.set_params({{"ceiling_db", -12.0}});
    c.process(l, r, {});
    const float coef = 1.0f - std::exp(-1.0f / (0.02f * 48000.0f));
    EXPECT_NEAR(tap->meter(2), level(-1.0) + coef * (level(-12.0) - level(-1.0)), 1e-7f);
    // 25 time constants later it has snapped onto the target.
    render(c, {std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.0f)});
    EXPECT_EQ(tap->meter(2), level(-12.0));
    const Stereo loud = render(c, {sine(4800, 1000.0, 1.0), sine(4800, 1000.0, 1.0)});
    EXPECT_LE(std::max(peak(loud.left), peak(loud.right)), level(-12.0));

    // Preparing again makes the next parameter set take effect at once.
    c.prepare(1024, 48000.0f);
    c.set_params({{"ceiling_db", -3.0}});
    c.process(l, r, {});
    EXPECT_EQ(tap->meter(2), level(-3.0));
}

TEST(Clipper, MetersShowTheClipAmountAndTheInputPeak) {
    // A 2.0 peak sine hard-clipped at -1 dB: about 20 log10(2 / 0.891) = 7.0 dB clipped off.
    Clipper c = prepared({{"shape", 0.0}});
    auto tap = c.tap();
    render(c, {sine(24000, 1000.0, 2.0), sine(24000, 1000.0, 2.0)});
    EXPECT_NEAR(tap->meter(0), 7.02f, 0.1f);
    EXPECT_NEAR(tap->meter(1), 2.0f, 0.01f);
    EXPECT_EQ(tap->meter(2), level(-1.0));

    // An empty block reads no clipping; the input envelope still holds the level.
    c.process({}, {}, {});
    EXPECT_EQ(tap->meter(0), 0.0f);
    EXPECT_NEAR(tap->meter(1), 2.0f, 0.01f);

    // A quiet signal is not clipped.
    render(c, {sine(24000, 1000.0, 0.3), sine(24000, 1000.0, 0.3)});
    EXPECT_NEAR(tap->meter(0), 0.0f, 0.01f);
}

TEST(Clipper, ZeroLengthBlockChangesNoAudioState) {
    const Stereo x{sine(600, 700.0, 1.2), sine(600, 500.0, 0.7)};
    Clipper a = prepared({});
    Clipper b = prepared({});
    Stereo ya = render(a, x, 600);
    Stereo yb = x;
    b.process(std::span(yb.left).first(300), std::span(yb.right).first(300), {});
    b.process({}, {}, {});
    b.process(std::span(yb.left).subspan(300), std::span(yb.right).subspan(300), {});
    EXPECT_EQ(ya.left, yb.left);
    EXPECT_EQ(ya.right, yb.right);
}

}  // namespace
