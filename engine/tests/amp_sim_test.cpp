// The amp simulator measured on its output: silence stays silence on every model, the output level's
// fallback, model and cabinet switches, bounded high gain, the near-linear clean chain, meters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/more/amp.h"
#include "support/alloc_count.h"
#include "tone_render.h"
#include "support/signal.h"

namespace {

using dsp::more::Amp;
using korvane_test::sine;
using tone_test::both;
using tone_test::render;

constexpr float kRate = 48000.0f;

std::unique_ptr<Amp> made(const dsp::ParamMap& params) {
    auto a = std::make_unique<Amp>();
    a->prepare(1024, kRate);
    a->set_params(params);
    return a;
}

using korvane_test::peak;

TEST(AmpSim, SilenceInGivesSilenceOut) {
    // Each stage takes away the offset it adds, and the high-passes behind it remove any rounding left.
    for (double model : {0.0, 1.0, 2.0}) {
        for (double cab : {0.0, 1.0}) {
            auto a = made({{"model", model}, {"cab", cab}, {"gain_db", 48.0}, {"level_db", 12.0}});
            const auto out = render(*a, both(std::vector<float>(48000, 0.0f)));
            EXPECT_LT(peak(out.left, 24000), 1e-6f) << model << " " << cab;
            EXPECT_LT(peak(out.right, 24000), 1e-6f) << model << " " << cab;
        }
    }
}

TEST(AmpSim, MissingLevelIsTheRowsMinusTenDecibels) {
    const auto in = sine(220.0, 0.3, kRate, 9600);
    const auto missing = render(*made({}), both(in));
    const auto six = render(*made({{"level_db", -6.0}}), both(in));
    const auto ten = render(*made({{"level_db", -10.0}}), both(in));
    EXPECT_EQ(missing.left, ten.left);
    EXPECT_NEAR(peak(ten.left) / peak(six.left), std::pow(10.0, -4.0 / 20.0), 1e-4);
}

TEST(AmpSim, ModelRoundsAndClampsAndCabinetSwitchesAtHalf) {
    struct Case {
        dsp::ParamMap params;
        Amp::Model model;
        bool cab;
    };
    const Case cases[] = {
        {{{"model", 0.5}}, Amp::crunch, true},          {{{"model", 1.5}}, Amp::high_gain, true},
        {{{"model", 0.49}}, Amp::clean, true},          {{{"model", -3.0}}, Amp::clean, true},
        {{{"model", 7.0}}, Amp::high_gain, true},       {{{"cab", 0.5}}, Amp::crunch, false},
        {{{"cab", 0.51}}, Amp::crunch, true},           {{}, Amp::crunch, true},
    };
    const auto in = sine(330.0, 0.2, kRate, 4800);
    for (const Case& k : cases) {
        auto a = made(k.params);
        EXPECT_EQ(a->model(), k.model);
        EXPECT_EQ(a->cab_on(), k.cab);
        // The same settings given explicitly play the same samples.
        dsp::ParamMap explicit_params = {{"model", double(k.model)}, {"cab", k.cab ? 1.0 : 0.0}};
        EXPECT_EQ(render(*a, both(in)).left, render(*made(explicit_params), both(in)).left);
    }
}

TEST(AmpSim, CleanAtZeroGainIsNearlyTheFiltersAlone) {
    // Slope of tanh at 0.15 is about 0.978: a quiet tone comes out at the filters' gain times that.
    auto a = made({{"model", 0.0}, {"gain_db", 0.0}, {"cab", 0.0}, {"level_db", 0.0}});
    const std::size_t n = 48000;
    const auto in = sine(1000.0, 0.001, kRate, n);
    const auto out = render(*a, both(in));
    // At 1 kHz: the 2 dB mid hump at 750 Hz (Q 0.6) gives about +1.8 dB; the high-passes and the 9 kHz
    // low-pass are near 0 dB.
    const double gain_db = tone_test::db(tone_test::level(out.left, 1000.0, kRate, n / 2, n) / 0.001);
    EXPECT_NEAR(gain_db, 1.8 + tone_test::db(0.978), 0.3);
    EXPECT_LT(korvane_test::fit_sine(out.left, 1000.0, kRate, n / 2, n).residual, 1e-6);  // no distortion
}

TEST(AmpSim, HighGainStaysBounded) {
    auto a = made({{"model", 2.0}, {"gain_db", 48.0}, {"cab", 0.0}, {"level_db", 0.0}, {"treble", 12.0},
                   {"presence", 12.0}, {"bass", 12.0}, {"mid", 12.0}});
    const auto out = render(*a, both(sine(82.0, 1.0, kRate, 48000)));
    // Within [-1, 1] before a tone stack of at most four 12 dB boosts.
    EXPECT_LT(peak(out.left), 16.0f);
    EXPECT_GT(peak(out.left), 0.5f);
    // The last block's peaks: input near full scale, driven far into the first stage.
    EXPECT_GT(a->tap()->meter(0), 0.9f);
    EXPECT_GT(a->tap()->meter(1), 50.0f);
}

TEST(AmpSim, EmptyBlockWritesZeroMetersAndUnequalChannelsUseTheShorter) {
    auto a = made({});
    std::vector<float> l(100, 0.5f), r(60, 0.5f);
    a->process(l, r, {});
    EXPECT_GT(a->tap()->meter(2), 0.0f);
    EXPECT_EQ(l[60], 0.5f);
    std::vector<float> none;
    a->process(none, none, {});
    for (std::size_t slot = 0; slot < 3; ++slot) EXPECT_EQ(a->tap()->meter(slot), 0.0f) << slot;
}

TEST(AmpSim, AudioThreadCallsAllocateNothing) {
    auto a = made({});
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    const dsp::ParamMap params = {{"model", 2.0}, {"bass", 3.0}};
    korvane_test::AllocScope allocs;
    a->set_params(params);
    a->process(l, r, {});
    a->reset();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
}

}  // namespace

namespace {

TEST(AmpSim, SaturationAliasesStayFarUnderTheTone) {
    // A 3001 Hz tone at -20 dBFS at 36 dB of gain: its fifteenth harmonic (45015 Hz) would fold back to
    // 2985 Hz, 16 Hz from the tone (26 dB under it without oversampling). Every model keeps that alias at
    // least 50 dB under the tone.
    for (double model : {0.0, 1.0, 2.0}) {
        auto a = made({{"model", model}, {"gain_db", 36.0}});
        std::vector<float> x(96000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.1f * std::sin(2.0f * float(M_PI) * 3001.0f * float(i) / kRate);
        const auto out = render(*a, both(x));
        const std::span<const float> settled(out.left.data() + 48000, 48000);
        const double tone = korvane_test::hann_amplitude(settled, 3001.0, kRate);
        const double alias = korvane_test::hann_amplitude(settled, 2985.0, kRate);
        RecordProperty(std::string("alias_db_model_") + std::to_string(int(model)),
                       std::to_string(korvane_test::db(alias / tone)));
        EXPECT_LT(korvane_test::db(alias / tone), -50.0) << "model " << model;
    }
}

}  // namespace
