// The stereo imager measured on stereo signals: the identity at width 1, its correlation and balance readings,
// width 0 and 2, bass mono and the output trim.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/more/imager.h"
#include "support/sound_kit.h"
#include "tone_render.h"

namespace {

using dsp::more::Imager;
using tone_test::render;
using tone_test::Stereo;

Imager prepared(const dsp::ParamMap& params, float rate = 48000.0f) {
    Imager m;
    m.prepare(1024, rate);
    m.set_params(params);
    return m;
}

std::vector<float> noise(std::size_t n, unsigned seed, float amp = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

std::vector<float> scaled(std::vector<float> v, float k) {
    for (float& s : v) s *= k;
    return v;
}

TEST(Imager, WidthOneIsTheIdentity) {
    Imager m = prepared({});
    const Stereo x{noise(9000, 1), noise(9000, 2)};
    const Stereo y = render(m, x, 333);
    for (std::size_t i = 0; i < x.left.size(); ++i) {
        // left = mid + side and right = mid - side, up to one rounding of each half.
        ASSERT_NEAR(y.left[i], x.left[i], 1e-7f) << i;
        ASSERT_NEAR(y.right[i], x.right[i], 1e-7f) << i;
    }
    // 19 Hz leaves bass mono off: the same output as 0.
    Imager off = prepared({{"mono_below", 19.0}});
    const Stereo y19 = render(off, x, 333);
    EXPECT_EQ(y19.left, y.left);
    EXPECT_EQ(y19.right, y.right);
    // 20 Hz turns it on.
    Imager on = prepared({{"mono_below", 20.0}});
    EXPECT_NE(render(on, x, 333).left, y.left);
}

TEST(Imager, CorrelationAndBalanceReadings) {
    const std::size_t n = 48000;  // 1 s: over six of the 150 ms smoothing constants
    const std::vector<float> a = noise(n, 3), b = noise(n, 4);
    const std::vector<float> tone = korvane_test::sine(440.0, 0.5, 48000.0, n);
    struct Case {
        const char* what;
        Stereo in;
        double width;
        float correlation, correlation_tol;
        float balance_db, balance_tol;  // balance_tol < 0: only "below balance_db"
    };
    const Case cases[] = {
        {"same on both", {tone, tone}, 1.0, 1.0f, 1e-6f, -100.0f, -1.0f},
        {"opposite", {tone, scaled(tone, -1.0f)}, 1.0, -1.0f, 1e-6f, -120.0f, 0.0f},  // no mid at all
        {"independent noise", {a, b}, 1.0, 0.0f, 0.05f, 0.0f, 0.3f},
        {"left only", {tone, std::vector<float>(n, 0.0f)}, 1.0, 0.0f, 1e-6f, 0.0f, 0.01f},
        {"left only, width 2", {tone, std::vector<float>(n, 0.0f)}, 2.0, -1.0f, 1e-6f, 6.02f, 0.01f},  // 1.5x and -0.5x
        {"independent noise, width 0", {a, b}, 0.0, 1.0f, 1e-6f, -100.0f, -1.0f},
        {"opposite, width 2", {tone, scaled(tone, -1.0f)}, 2.0, -1.0f, 1e-6f, -120.0f, 0.0f},
    };
    for (const Case& k : cases) {
        Imager m = prepared({{"width", k.width}});
        render(m, k.in, 500);
        EXPECT_NEAR(m.correlation(), k.correlation, k.correlation_tol) << k.what;
        EXPECT_EQ(m.tap()->meter(0), m.correlation()) << k.what;
        EXPECT_EQ(m.tap()->meter(1), m.balance_db()) << k.what;
        if (k.balance_tol >= 0.0f) {
            EXPECT_NEAR(m.balance_db(), k.balance_db, k.balance_tol) << k.what;
        } else {
            EXPECT_LT(m.balance_db(), k.balance_db) << k.what;  // no side: 10 log10(1e-12 / mid power)
        }
    }
}

TEST(Imager, SilentMidAndSilence) {
    // Opposite channels: the mid is 0, so the balance reads -120; width 2 doubles them and keeps them opposite.
    Imager m = prepared({{"width", 2.0}});
    const std::vector<float> tone = korvane_test::sine(440.0, 0.25, 48000.0, 4800);
    const Stereo y = render(m, {tone, scaled(tone, -1.0f)}, 500);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        ASSERT_EQ(y.left[i], 2.0f * tone[i]) << i;
        ASSERT_EQ(y.right[i], -2.0f * tone[i]) << i;
    }
    EXPECT_EQ(m.balance_db(), -120.0f);
    EXPECT_NEAR(m.tap()->meter(2), 0.5f, 1e-3f);
    EXPECT_NEAR(m.tap()->meter(3), 0.5f, 1e-3f);

    // Width 0 then silence: the side power decays first, the balance falls; once every statistic has decayed
    // the readings are 0 and -120.
    Imager w0 = prepared({{"width", 0.0}});
    render(w0, {korvane_test::sine(300.0, 0.5, 48000.0, 24000), korvane_test::sine(500.0, 0.5, 48000.0, 24000)}, 500);
    EXPECT_EQ(w0.correlation(), 1.0f);
    EXPECT_LT(w0.balance_db(), -100.0f);
    render(w0, {std::vector<float>(10 * 48000, 0.0f), std::vector<float>(10 * 48000, 0.0f)}, 4800);
    EXPECT_EQ(w0.correlation(), 0.0f);
    EXPECT_EQ(w0.balance_db(), -120.0f);
    EXPECT_EQ(w0.tap()->meter(2), 0.0f);

    // Reset clears the statistics; an empty block writes peaks of 0 and the readings as they stand.
    Imager r = prepared({});
    render(r, {noise(4800, 5), noise(4800, 6)}, 500);
    r.reset();
    r.process({}, {}, {});
    EXPECT_EQ(r.tap()->meter(0), 0.0f);
    EXPECT_EQ(r.tap()->meter(1), -120.0f);
    EXPECT_EQ(r.tap()->meter(2), 0.0f);
    EXPECT_EQ(r.tap()->meter(3), 0.0f);
}

TEST(Imager, BassMonoCentresOnlyTheLowEnd) {
    struct Case {
        double hz;
        bool centred;
    };
    for (const Case& k : {Case{50.0, true}, Case{2000.0, false}}) {
        Imager m = prepared({{"mono_below", 200.0}});
        const std::size_t n = 24000;
        const Stereo y = render(m, {korvane_test::sine(k.hz, 0.5, 48000.0, n), std::vector<float>(n, 0.0f)}, 500);
        const double l = korvane_test::fit_sine(y.left, k.hz, 48000.0, n / 2, n).amplitude;
        const double r = korvane_test::fit_sine(y.right, k.hz, 48000.0, n / 2, n).amplitude;
        if (k.centred) {
            // Both channels carry the mid, 0.25 each; the side is 48 dB down.
            EXPECT_NEAR(l, 0.25, 0.002) << k.hz;
            EXPECT_NEAR(r, 0.25, 0.002) << k.hz;
        } else {
            // Left keeps (almost all of) the tone; what the side filter's phase shift leaves on the right is
            // far below it.
            EXPECT_NEAR(korvane_test::db(l / 0.5), 0.0, 0.1) << k.hz;
            EXPECT_LT(korvane_test::db(r / l), -15.0) << k.hz;
        }
    }
}

TEST(Imager, OutputTrimAndNewSettingsKeepTheFilter) {
    Imager m = prepared({{"output_db", -6.0}, {"width", 1.5}});
    const Stereo x{noise(1000, 7), noise(1000, 8)};
    const Stereo y = render(m, x, 500);
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    for (std::size_t i = 0; i < x.left.size(); ++i) {
        const float mid = (x.left[i] + x.right[i]) * 0.5f;
        const float side = (x.left[i] - x.right[i]) * 0.5f;
        ASSERT_NEAR(y.left[i], (mid + 1.5f * side) * g, 1e-6f) << i;
        ASSERT_NEAR(y.right[i], (mid - 1.5f * side) * g, 1e-6f) << i;
    }

    // Turning bass mono off and on again resumes the filter where it stopped, as if never interrupted.
    const Stereo low{korvane_test::sine(60.0, 0.5, 48000.0, 2000), std::vector<float>(2000, 0.0f)};
    Imager steady = prepared({{"mono_below", 150.0}});
    Imager toggled = prepared({{"mono_below", 150.0}});
    const Stereo want = render(steady, low, 500);
    Stereo got = low;
    toggled.process(std::span(got.left).first(1000), std::span(got.right).first(1000), {});
    toggled.set_params({});
    std::vector<float> l(300, 0.1f), r(300, -0.1f);
    toggled.process(l, r, {});
    EXPECT_EQ(l[0], 0.1f);  // off: the plain identity
    toggled.set_params({{"mono_below", 150.0}});
    toggled.process(std::span(got.left).subspan(1000), std::span(got.right).subspan(1000), {});
    EXPECT_EQ(got.left, want.left);
}

}  // namespace
