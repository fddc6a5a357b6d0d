// The tube EQ measured on its output: the flat setting is the DC high-pass alone, the cut shelf's depth, the
// tube stage's second harmonic, enumerated values, the glide of a frequency change.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/color/tubeeq/tubeeq.h"
#include "support/alloc_count.h"
#include "tone_render.h"

namespace {

using dsp::color::tubeeq::Curve;
using dsp::color::tubeeq::TubeEq;
using korvane_test::sine;
using tone_test::both;
using tone_test::level;
using tone_test::render;

constexpr float kRate = 48000.0f;

const dsp::ParamMap kFlat = {{"low_boost_db", 0.0},  {"low_atten_db", 0.0}, {"high_boost_db", 0.0},
                             {"high_atten_db", 0.0}, {"drive", 0.0}};

std::unique_ptr<TubeEq> made(dsp::ParamMap params, float rate = kRate) {
    auto eq = std::make_unique<TubeEq>();
    eq->prepare(1024, rate);
    eq->set_params(params);
    return eq;
}

TEST(TubeEq, FlatSettingIsTheTenHertzHighPassTimesTheLevel) {
    // All boosts and cuts at 0 and no drive: only the 10 Hz high-pass and the -6 dB level act. (The 32-bit
    // states of a 10 Hz section gather rounding noise, so this is measured as levels, not sample by sample.)
    dsp::ParamMap params = kFlat;
    params["output_db"] = -6.0;
    struct Case {
        double hz, db, tolerance;
    };
    const Case cases[] = {
        {5.0, -6.0 - 12.3, 0.3},  // a second-order high-pass, an octave below its corner
        {10.0, -6.0 - 3.0, 0.1},
        {100.0, -6.0, 0.01},
        {1000.0, -6.0, 0.01},
        {15000.0, -6.0, 0.01},
    };
    for (const Case& k : cases) {
        auto eq = made(params);
        const std::size_t n = 96000;
        const auto in = sine(k.hz, 0.5, kRate, n);
        const auto out = render(*eq, both(in));
        EXPECT_NEAR(tone_test::db(level(out.left, k.hz, kRate, n / 2, n) / 0.5), k.db, k.tolerance) << k.hz;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(TubeEq, ShelfAndBellLevels) {
    struct Case {
        const char* what;
        dsp::ParamMap params;
        double hz;
        double db, tolerance;
    };
    const Case cases[] = {
        // On its own a 10 dB cut gives a -6 dB shelf at 4 x 60 Hz.
        {"cut alone", {{"low_atten_db", 10.0}}, 30.0, -6.0, 0.5},
        {"boost alone", {{"low_boost_db", 12.0}, {"low_freq", 3.0}}, 30.0, 12.0, 0.7},
        {"bell at 8 kHz", {{"high_boost_db", 9.0}, {"high_freq", 3.0}}, 8000.0, 9.0, 0.1},
        {"high cut at 5 kHz", {{"high_atten_db", 12.0}, {"high_atten_freq", 0.0}}, 16000.0, -12.0, 0.7},
    };
    for (const Case& k : cases) {
        dsp::ParamMap params = kFlat;
        for (const auto& [key, v] : k.params) params[key] = v;
        auto eq = made(params);
        const std::size_t n = 48000;
        const auto in = sine(k.hz, 0.01, kRate, n);
        const auto out = render(*eq, both(in));
        const double gain = level(out.left, k.hz, kRate, n / 2, n) / level(in, k.hz, kRate, n / 2, n);
        EXPECT_NEAR(tone_test::db(gain), k.db, k.tolerance) << k.what;
    }
}

TEST(TubeEq, DriveAddsASecondHarmonicAndNoDC) {
    dsp::ParamMap params = kFlat;
    params["drive"] = 1.0;
    auto eq = made(params);
    const std::size_t n = 96000;
    const auto out = render(*eq, both(sine(1000.0, 1.0, kRate, n)));
    // 0.22 t^2 = 0.11 - 0.11 cos(2 theta).
    EXPECT_NEAR(level(out.left, 2000.0, kRate, n / 2, n), 0.11, 0.005);
    double mean = 0;
    for (std::size_t i = n / 2; i < n; ++i) mean += out.left[i];
    // The square term's 0.11 offset is gone, but for what the 32-bit states of a 10 Hz section leave.
    EXPECT_NEAR(mean / double(n / 2), 0.0, 0.005);
    // The stage clamps at 1.5: louder peaks get the same added term (reported in meter slot 0).
    auto loud = made(params);
    std::vector<float> l(64, 2.0f), r(64, 2.0f);
    loud->reset();
    loud->process(l, r, {});
    const float at_clamp = 0.22f * 2.25f - 0.05f * 3.375f;
    EXPECT_NEAR(loud->tap()->meter(0), at_clamp, 0.02f);
}

TEST(TubeEq, EnumeratedKeysRoundAndClamp) {
    struct Case {
        const char* key;
        double value;
        float Curve::*field;
        float hz;
    };
    const Case cases[] = {
        {"high_freq", 7.4, &Curve::high_hz, 16000.0f},  {"high_freq", -1.0, &Curve::high_hz, 3000.0f},
        {"high_freq", 2.5, &Curve::high_hz, 8000.0f},   {"low_freq", 0.49, &Curve::low_hz, 20.0f},
        {"low_freq", 9.0, &Curve::low_hz, 100.0f},      {"high_atten_freq", 1.5, &Curve::cut_hz, 20000.0f},
        {"high_atten_freq", 0.2, &Curve::cut_hz, 5000.0f},
    };
    for (const Case& k : cases) EXPECT_EQ(Curve::from_params({{k.key, k.value}}).*k.field, k.hz) << k.key << k.value;
    const Curve missing = Curve::from_params({});
    EXPECT_EQ(missing.low_hz, 60.0f);
    EXPECT_EQ(missing.high_hz, 10000.0f);
    EXPECT_EQ(missing.cut_hz, 20000.0f);
    EXPECT_EQ(missing.high_width, 0.6f);
}

TEST(TubeEq, LowFrequencyChangeGlidesOverAboutAHundredMilliseconds) {
    // A 12 dB boost shelf moving from 32 Hz (index 0) to 160 Hz (index 3): a 120 Hz tone rises gradually.
    dsp::ParamMap params = kFlat;
    params["low_boost_db"] = 12.0;
    params["low_freq"] = 0.0;
    auto eq = made(params);
    const std::size_t n = 48000;
    const auto in = sine(120.0, 0.01, kRate, n);
    auto first = render(*eq, both(std::vector<float>(in.begin(), in.begin() + 24000)));
    params["low_freq"] = 3.0;
    {
        korvane_test::AllocScope allocs;
        eq->set_params(params);
        EXPECT_EQ(allocs.count(), 0u);
    }
    auto second = render(*eq, both(std::vector<float>(in.begin() + 24000, in.end())), 32);
    // Level of the tone in 10 ms windows after the change (in dB against the input).
    auto window_db = [&](std::size_t ms) {
        const std::size_t b = ms * 48, e = b + 480;
        return tone_test::db(level(second.left, 120.0, kRate, b, e) / 0.01);
    };
    const double before = tone_test::db(level(first.left, 120.0, kRate, 12000, 24000) / 0.01);
    const double settled = window_db(400);
    EXPECT_GT(settled - before, 4.0);  // the shelf now covers 120 Hz
    // No jump: the first window is still close to the old level, then it rises steadily.
    EXPECT_LT(window_db(0) - before, 0.45 * (settled - before));
    EXPECT_LT(window_db(40), settled - 0.3);
    EXPECT_NEAR(window_db(120), settled, 0.25);
    EXPECT_NEAR(eq->designed().low_hz, 100.0f, 0.01f);
}

TEST(TubeEq, ProcessesTheShorterOfUnequalChannelsAndReportsPeaks) {
    auto eq = made(kFlat);
    std::vector<float> l(100, 0.5f), r(60, 0.5f);
    eq->process(l, r, {});
    EXPECT_NE(l[59], 0.5f);
    EXPECT_EQ(l[60], 0.5f);  // untouched past the right's end
    EXPECT_GT(eq->tap()->meter(1), 0.4f);
    std::vector<float> none;
    eq->process(none, none, {});
    EXPECT_EQ(eq->tap()->meter(0), 0.0f);
    EXPECT_EQ(eq->tap()->meter(1), 0.0f);
}

TEST(TubeEq, ProcessAndSetParamsAllocateNothing) {
    auto eq = made({});
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    const dsp::ParamMap params = {{"high_freq", 1.0}, {"drive", 0.7}};
    korvane_test::AllocScope allocs;
    eq->set_params(params);
    eq->process(l, r, {});
    eq->reset();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
}

}  // namespace
