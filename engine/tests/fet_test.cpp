// The FET compressor measured through its signal: the gain computer's worked numbers with and without the
// "all" mode, the ratio steps it snaps to, clamped times, and the colour of its output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/classic/fet.h"
#include "support/signal.h"

namespace {

using dsp::classic::Fet;

using korvane_test::db_to_lin;

Fet prepared(const dsp::ParamMap& params) {
    Fet f;
    f.prepare(1024, 48000.0f);
    f.set_params(params);
    return f;
}

// A constant level (the peak detector sees it every sample) for half a second; answers the reduction meter.
float settled_reduction(Fet& f, float level_db) {
    std::vector<float> l(1000), r(1000);
    for (int block = 0; block < 24; ++block) {
        std::fill(l.begin(), l.end(), db_to_lin(level_db));
        std::fill(r.begin(), r.end(), db_to_lin(level_db));
        f.process(l, r, {});
    }
    return f.tap()->meter(0);
}

// Amplitude of the component at freq (Hz) of a 48 kHz signal, by correlation over whole periods.
float amplitude_at(const std::vector<float>& x, float freq) { return float(korvane_test::amplitude_at(x, freq, 48000.0)); }

TEST(Fet, GainComputerWorkedNumbers) {
    struct Case {
        double input_db, ratio, all;
        float level_db;  // of the signal before the input gain
        float reduction_db;
    };
    const Case cases[] = {
        {0, 4, 0, -4.0f, 4.5f},      // 6 dB over the fixed -10 dBFS threshold, above the 6 dB knee
        {0, 4, 0, -10.0f, 0.5625f},  // at the threshold: the middle of the knee
        {0, 4, 0, -13.0f, 0.0f},     // the knee's lower edge
        {6, 4, 0, -10.0f, 4.5f},     // the input gain is what drives it into the threshold
        {0, 20, 0, -4.0f, 5.7f},     // 20:1 with its 2 dB knee
        {0, 4, 1, -4.0f, 7.86f},     // every ratio at once: 6.75 + 0.37 x 3
        {0, 4, 1, -10.0f, 2.4f},
        {0, 20, 1, -4.0f, 7.86f},    // the all mode replaces the chosen ratio
    };
    for (const Case& k : cases) {
        Fet f = prepared({{"input_db", k.input_db}, {"ratio", k.ratio}, {"all", k.all}});
        EXPECT_NEAR(settled_reduction(f, k.level_db), k.reduction_db, 2e-3)
            << k.input_db << " dB in, ratio " << k.ratio << ", all " << k.all << ", " << k.level_db << " dBFS";
    }
}

TEST(Fet, RatioSnapsToItsFourSteps) {
    // 6 dB over the threshold is above every knee: the reduction is 6 x (1 - 1/ratio) of the step it took.
    struct Case {
        double ratio, step;
    };
    const Case cases[] = {{6, 8}, {9, 8}, {10, 12}, {12, 12}, {0, 4}, {-3, 4}, {100, 20}, {NAN, 4}};
    for (const Case& k : cases) {
        Fet f = prepared({{"input_db", 0.0}, {"ratio", k.ratio}});
        EXPECT_NEAR(settled_reduction(f, -4.0f), 6.0f * (1.0f - 1.0f / float(k.step)), 2e-3) << k.ratio;
    }
}

TEST(Fet, OutOfRangeValuesActAsTheirLimits) {
    // Each pair must render the same output sample for sample.
    struct Case {
        const char* key;
        double value, acts_as;
    };
    const Case cases[] = {{"attack_us", 5, 20},   {"attack_us", 5000, 800}, {"release_ms", 5000, 1100},
                          {"release_ms", 1, 50},  {"all", 0.5, 0},          {"mix", 3, 1},
                          {"mix", -1, 0}};
    for (const Case& k : cases) {
        Fet a = prepared({{k.key, k.value}, {"input_db", 24.0}});
        Fet b = prepared({{k.key, k.acts_as}, {"input_db", 24.0}});
        std::vector<float> la(4800), lb(4800);
        for (std::size_t i = 0; i < la.size(); ++i) {
            // Bursts, so that both attack and release are at work.
            la[i] = lb[i] = (i / 600 % 2 ? 0.05f : 0.5f) * std::sin(0.07f * float(i));
        }
        std::vector<float> ra = la, rb = lb;
        a.process(la, ra, {});
        b.process(lb, rb, {});
        EXPECT_EQ(la, lb) << k.key << " " << k.value;
    }
}

TEST(Fet, SmallSignalsPassAtUnityGain) {
    // Far below the threshold there is no reduction, and the saturating stage's small-signal gain is 1.
    Fet f = prepared({{"input_db", 0.0}});
    std::vector<float> l(48000), r(48000);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.001f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 48000.0f);
    const std::vector<float> in = l;
    f.process(l, r, {});
    const std::vector<float> tail_in(in.begin() + 24000, in.end()), tail_out(l.begin() + 24000, l.end());
    EXPECT_NEAR(amplitude_at(tail_out, 1000.0f) / amplitude_at(tail_in, 1000.0f), 1.0f, 2e-3);
    EXPECT_EQ(f.tap()->meter(0), 0.0f);
    EXPECT_NEAR(f.tap()->meter(1), 0.0f, 1e-6);  // colour: the drive at rest
}

TEST(Fet, ColourRisesWithGainReduction) {
    // A 200 Hz tone at rising drive: the second harmonic (from the biased curve) grows against the fundamental,
    // and so does the colour meter.
    float last_h2 = 0, last_colour = -1;
    for (double input_db : {0.0, 18.0, 36.0}) {
        Fet f = prepared({{"input_db", input_db}, {"release_ms", 1100.0}});
        std::vector<float> l(48000), r(48000);
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.25f * std::sin(2.0f * float(M_PI) * 200.0f * float(i) / 48000.0f);
        f.process(l, r, {});
        const std::vector<float> tail(l.begin() + 24000, l.end());
        const float h2 = amplitude_at(tail, 400.0f) / amplitude_at(tail, 200.0f);
        const float colour = f.tap()->meter(1);
        EXPECT_GT(h2, last_h2) << input_db;
        EXPECT_GT(colour, last_colour) << input_db;
        last_h2 = h2;
        last_colour = colour;
    }
    EXPECT_GT(last_h2, 0.01f);  // audible at full drive
}

TEST(Fet, SilenceAndEmptyBlocks) {
    Fet f = prepared({{"all", 1.0}, {"release_ms", 50.0}});
    EXPECT_GT(settled_reduction(f, 0.0f), 10.0f);
    EXPECT_EQ(f.tap()->meter(2), 1.0f);  // the all amount
    settled_reduction(f, -300.0f);
    EXPECT_EQ(f.tap()->meter(0), 0.0f);  // the envelope settles at exactly 0

    Fet g = prepared({});
    settled_reduction(g, 0.0f);
    ASSERT_GT(g.tap()->meter(1), 0.0f);
    g.process({}, {}, {});
    EXPECT_EQ(g.tap()->meter(1), 0.0f);  // no last sample: no colour
    EXPECT_GT(g.tap()->meter(0), 10.0f);
}

TEST(Fet, ParameterChangesGlideWhileTheFirstSettingsJump) {
    Fet f = prepared({{"output_db", -12.0}, {"input_db", 0.0}});
    std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.01f * std::sin(0.05f * float(i));
    const std::vector<float> in = l;
    f.process(l, r, {});
    // From the first sample at -12 dB (a little of the DC blocker's start aside): no glide from 0 dB.
    EXPECT_NEAR(std::abs(l[40]) / std::abs(in[40]), db_to_lin(-12.0f), 0.01f);

    f.set_params({{"output_db", 0.0}, {"input_db", 0.0}});
    l = in;
    r = in;
    f.process(l, r, {});
    // 20 ms later the gain has come most of the way, not all of it at once.
    const float early = std::abs(l[40]) / std::abs(in[40]);
    EXPECT_LT(early, 0.5f);
    const float late_out = *std::max_element(l.begin() + 4200, l.end());
    const float late_in = *std::max_element(in.begin() + 4200, in.end());
    EXPECT_NEAR(late_out / late_in, 1.0f, 0.01f);
}

}  // namespace
