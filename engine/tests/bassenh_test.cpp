// The bass enhancer measured on its output: the harmonics' levels, the flat crossover sum, the low band's
// level, silence, the crossover's limits and unequal channels.
#include <gtest/gtest.h>

#include <complex>
#include <cmath>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/color/bassenh/bassenh.h"
#include "support/alloc_count.h"
#include "tone_render.h"

namespace {

using dsp::color::bassenh::BassEnh;
using korvane_test::sine;
using tone_test::both;
using tone_test::level;
using tone_test::render;

constexpr float kRate = 48000.0f;

std::unique_ptr<BassEnh> made(const dsp::ParamMap& params) {
    auto b = std::make_unique<BassEnh>();
    b->prepare(1024, kRate);
    b->set_params(params);
    return b;
}

// The response at hz of two Butterworth sections of the given kind in series.
std::complex<double> pair(dsp::FilterKind kind, double fc, double hz) {
    dsp::Biquad s;
    s.set(kind, kRate, float(fc), 0.7071068f, 0.0f);
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / kRate);
    const std::complex<double> h = (double(s.b0) + double(s.b1) * z + double(s.b2) * z * z) /
                                   (1.0 + double(s.a1) * z + double(s.a2) * z * z);
    return h * h;
}

double pair_gain(dsp::FilterKind kind, double fc, double hz) { return std::abs(pair(kind, fc, hz)); }

TEST(BassEnh, HarmonicLevelsFollowTheChebyshevWeights) {
    // A 300 Hz tone under a 400 Hz crossover: the envelope barely droops between peaks, so the generator sees
    // a clean cosine. The added signal is the difference between harmonics 1 and harmonics 0.
    const double fc = 400.0, f = 300.0, a = 0.5;
    const std::size_t n = 48000;
    const auto in = sine(f, a, kRate, n);
    auto with = made({{"freq", fc}, {"harmonics", 1.0}});
    auto without = made({{"freq", fc}, {"harmonics", 0.0}});
    const auto out = render(*with, both(in));
    const auto dry = render(*without, both(in));
    std::vector<float> added(n);
    for (std::size_t i = 0; i < n; ++i) added[i] = out.left[i] - dry.left[i];

    const double low_band = a * pair_gain(dsp::FilterKind::low_pass, fc, f);
    struct Case {
        int multiple;
        double weight;
    };
    const Case cases[] = {{2, 0.9}, {3, 0.55}, {4, 0.25}};
    for (const Case& k : cases) {
        const double hz = k.multiple * f;
        const double band = pair_gain(dsp::FilterKind::high_pass, fc, hz) * pair_gain(dsp::FilterKind::low_pass, 6 * fc, hz);
        const double measured = level(added, hz, kRate, n / 2, n) / (1.3 * low_band * band);
        EXPECT_NEAR(measured, k.weight, 0.03 * k.weight) << k.multiple;
    }
    // H is mono: the right channel gets the same added signal.
    for (std::size_t i = n / 2; i < n; i += 97) EXPECT_NEAR(out.right[i] - dry.right[i], added[i], 1e-6);
    EXPECT_NEAR(with->tap()->meter(0), low_band, 0.02 * low_band);  // the envelope
}

TEST(BassEnh, CrossoverBandsSumFlat) {
    // No harmonics, low band at 0 dB: the two Linkwitz-Riley bands add back to an all-pass.
    for (double hz : {30.0, 70.0, 100.0, 140.0, 400.0, 3000.0}) {
        auto b = made({{"harmonics", 0.0}});
        const std::size_t n = 48000;
        const auto out = render(*b, both(sine(hz, 0.5, kRate, n)));
        EXPECT_NEAR(tone_test::db(level(out.left, hz, kRate, n / 2, n) / 0.5), 0.0, 0.01) << hz;
    }
}

TEST(BassEnh, LowBandLevelLeavesTheHarmonics) {
    // bass_db -24 with full harmonics: a 50 Hz tone under the 100 Hz crossover keeps only its high band and
    // 24 dB less of its low band, while its 2nd harmonic stays.
    const std::size_t n = 48000;
    const auto in = sine(50.0, 0.5, kRate, n);
    auto full = made({{"harmonics", 1.0}, {"bass_db", 0.0}});
    auto cut = made({{"harmonics", 1.0}, {"bass_db", -24.0}});
    const auto a = render(*full, both(in));
    const auto b = render(*cut, both(in));
    const double drop = tone_test::db(level(b.left, 50.0, kRate, n / 2, n) / level(a.left, 50.0, kRate, n / 2, n));
    const auto lo = pair(dsp::FilterKind::low_pass, 100.0, 50.0), hi = pair(dsp::FilterKind::high_pass, 100.0, 50.0);
    EXPECT_NEAR(drop, tone_test::db(std::abs(std::pow(10.0, -24.0 / 20.0) * lo + hi) / std::abs(lo + hi)), 0.2);
    EXPECT_LT(drop, -18.0);
    EXPECT_NEAR(level(b.left, 100.0, kRate, n / 2, n), level(a.left, 100.0, kRate, n / 2, n), 1e-3);
    EXPECT_GT(level(b.left, 100.0, kRate, n / 2, n), 0.05);
}

TEST(BassEnh, SilenceMakesNoHarmonics) {
    auto b = made({{"harmonics", 1.0}});
    const auto out = render(*b, both(std::vector<float>(4800, 0.0f)));
    EXPECT_LT(b->tap()->meter(1), 1e-15f);
    for (float v : out.left) ASSERT_LT(std::abs(v), 1e-15f);
}

TEST(BassEnh, CrossoverIsClampedAndGlides) {
    struct Case {
        double freq;
        float designed;
    };
    const Case cases[] = {{500.0, 400.0f}, {10.0, 20.0f}, {150.0, 150.0f}};
    for (const Case& k : cases) {
        auto b = made({{"freq", k.freq}});
        render(*b, both(std::vector<float>(64, 0.0f)));
        EXPECT_FLOAT_EQ(b->designed_freq(), k.designed) << k.freq;
    }
    // A later change glides with a 30 ms time constant, stepping every 32 samples.
    auto b = made({{"freq", 100.0}});
    render(*b, both(std::vector<float>(64, 0.0f)));
    b->set_params({{"freq", 200.0}});
    render(*b, both(std::vector<float>(1440, 0.0f)), 32);  // 30 ms
    EXPECT_NEAR(b->designed_freq(), 100.0f + 100.0f * (1.0f - std::exp(-1.0f)), 2.0f);
    render(*b, both(std::vector<float>(14400, 0.0f)), 32);
    EXPECT_NEAR(b->designed_freq(), 200.0f, 0.02f);
}

TEST(BassEnh, ProcessesTheShorterOfUnequalChannels) {
    auto b = made({});
    std::vector<float> l(100, 0.5f), r(60, 0.5f);
    b->process(l, r, {});
    EXPECT_NE(l[59], 0.5f);
    EXPECT_EQ(l[60], 0.5f);
    std::vector<float> none;
    b->process(none, none, {});
    EXPECT_EQ(b->tap()->meter(1), 0.0f);
    EXPECT_EQ(b->tap()->meter(2), 0.0f);
}

TEST(BassEnh, AudioThreadCallsAllocateNothing) {
    auto b = made({});
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    const dsp::ParamMap params = {{"freq", 180.0}, {"harmonics", 0.9}};
    korvane_test::AllocScope allocs;
    b->set_params(params);
    b->process(l, r, {});
    b->reset();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
}

}  // namespace
