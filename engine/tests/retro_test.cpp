// The retro box measured on its output: with its modules off it is a pure delay of its latency, noise plays
// only while the transport runs, the generator repeats, and the tone, hum and digital modules sound as set.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/color/retro/retro.h"
#include "dsp/factory.h"
#include "support/alloc_count.h"
#include "tone_render.h"

namespace {

using dsp::color::retro::Retro;
using korvane_test::sine;
using tone_test::both;
using tone_test::level;
using tone_test::render;

constexpr float kRate = 48000.0f;

const dsp::ParamMap kAllOff = {{"noise", 0.0}, {"wobble", 0.0},   {"distort", 0.0}, {"digital", 0.0},
                               {"space", 0.0}, {"magnetic", 0.0}, {"tone", 0.0}};

dsp::ParamMap with(dsp::ParamMap base, const dsp::ParamMap& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

std::unique_ptr<Retro> made(const dsp::ParamMap& params, float rate = kRate) {
    auto r = std::make_unique<Retro>();
    r->prepare(1024, rate);
    r->set_params(params);
    return r;
}

dsp::ProcessCtx transport(bool playing) {
    dsp::ProcessCtx ctx;
    ctx.playing = playing;
    return ctx;
}

std::vector<float> test_signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = float(0.5 * std::sin(0.031 * double(i)) + 0.2 * std::sin(1.7 * double(i)));
    return x;
}

TEST(Retro, ModulesOffIsADelayOfExactlyTheLatency) {
    struct Case {
        float rate;
        std::size_t latency;
        double output_db;
    };
    const Case cases[] = {{44100.0f, 265, 0.0}, {48000.0f, 288, 0.0}, {96000.0f, 576, -6.0}};
    for (const Case& k : cases) {
        auto r = made(with(kAllOff, {{"output_db", k.output_db}}), k.rate);
        EXPECT_EQ(r->latency(), k.latency);
        const auto in = test_signal(4000);
        // Playing, so the noise would run if it were not off.
        const auto out = render(*r, {in, in}, 333, transport(true));
        const float g = std::pow(10.0f, float(k.output_db) / 20.0f);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float expected = i < k.latency ? 0.0f : g * in[i - k.latency];
            ASSERT_EQ(out.left[i], expected) << k.rate << " " << i;
            ASSERT_EQ(out.right[i], expected) << k.rate << " " << i;
        }
    }
    EXPECT_EQ(Retro().latency(), 0u);  // before prepare
}

TEST(Retro, MagnitudeZeroTurnsEveryModuleOff) {
    auto r = made({{"noise", 1.0}, {"wobble", 1.0}, {"distort", 1.0}, {"digital", 1.0}, {"space", 1.0},
                   {"magnetic", 1.0}, {"tone", 0.0}, {"magnitude", 0.0}});
    const auto in = test_signal(2000);
    const auto out = render(*r, {in, in}, 256, transport(true));
    for (std::size_t i = 288; i < in.size(); ++i) ASSERT_EQ(out.left[i], in[i - 288]) << i;
}

TEST(Retro, MixZeroIsTheDelayedDryEvenWithNoise) {
    auto r = made({{"noise", 1.0}, {"mix", 0.0}});
    const auto in = test_signal(4000);
    const auto out = render(*r, {in, in}, 256, transport(true));
    for (std::size_t i = 288; i < in.size(); ++i) ASSERT_EQ(out.left[i], in[i - 288]) << i;
}

// Output of a silent input with only the noise module on.
std::vector<float> noise_only(double type, const std::vector<bool>& playing_per_block, std::size_t block = 480) {
    auto r = made(with(kAllOff, {{"noise", 1.0}, {"noise_type", type}}));
    std::vector<float> out;
    for (bool playing : playing_per_block) {
        std::vector<float> l(block, 0.0f), rr(block, 0.0f);
        r->process(l, rr, transport(playing));
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

TEST(Retro, NoisePlaysOnlyWhileTheTransportRuns) {
    for (double type : {0.0, 1.0, 2.0, 3.0}) {
        // Stopped from the start: not a single non-zero sample.
        for (float v : noise_only(type, std::vector<bool>(50, false))) ASSERT_EQ(v, 0.0f) << type;
        // Playing for a second, then stopped: noise, then a fade of about 60 ms, then silence again.
        std::vector<bool> plan(100, true);
        plan.resize(250, false);
        const auto out = noise_only(type, plan);
        float playing_peak = 0, fading_peak = 0;
        for (std::size_t i = 24000; i < 48000; ++i) playing_peak = std::max(playing_peak, std::abs(out[i]));
        for (std::size_t i = 48000 + 2400; i < 48000 + 4800; ++i) fading_peak = std::max(fading_peak, std::abs(out[i]));
        EXPECT_GT(playing_peak, 1e-3f) << type;
        EXPECT_LT(fading_peak, playing_peak * 0.6f) << type;
        // The run level falls below 0.0001 after about 550 ms; the line empties 1024 samples later.
        for (std::size_t i = 48000 + 28800; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << type << " " << i;
    }
}

TEST(Retro, HumIsAtMainsFrequency) {
    struct Case {
        double type, hz;
    };
    for (const Case& k : {Case{2.0, 50.0}, Case{3.0, 60.0}}) {
        const auto out = noise_only(k.type, std::vector<bool>(100, true));
        // 0.04 x 0.6 of the fundamental, at full noise level.
        EXPECT_NEAR(level(out, k.hz, kRate, 24000, 48000), 0.024, 1e-4) << k.type;
        EXPECT_NEAR(level(out, 3 * k.hz, kRate, 24000, 48000), 0.04 * 0.18, 1e-4) << k.type;
    }
}

TEST(Retro, GeneratorIsDeterministicAndStartsOverOnReset) {
    const dsp::ParamMap params = {{"noise", 0.8}, {"wobble", 0.6}, {"magnetic", 0.9}, {"space", 0.4}};
    const auto in = test_signal(48000);
    auto a = made(params);
    auto b = made(params);
    const auto out_a = render(*a, {in, in}, 512, transport(true));
    const auto out_b = render(*b, {in, in}, 77, transport(true));
    EXPECT_EQ(out_a.left, out_b.left);
    EXPECT_EQ(out_a.right, out_b.right);
    // The channels get their own noise draws.
    EXPECT_NE(out_a.left, out_a.right);
    // A reset starts the generator, the wobble and the room over: the same passage bounces the same again.
    a->reset();
    const auto again = render(*a, {in, in}, 512, transport(true));
    EXPECT_EQ(again.left, out_a.left);
    EXPECT_EQ(again.right, out_a.right);
}

TEST(Retro, ToneDarkensOrThins) {
    struct Case {
        double tone, hz, db, tolerance;
    };
    const Case cases[] = {
        {-1.0, 1600.0, -3.0, 0.3},   // a 1600 Hz low-pass
        {-1.0, 100.0, 0.0, 0.05},
        {1.0, 600.0, -3.0, 0.3},     // a 600 Hz high-pass
        {1.0, 8000.0, 0.0, 0.05},
        {0.005, 20.0, 0.0, 0.001},   // within +-0.01: neither section runs
        {-0.005, 19000.0, 0.0, 0.001},
    };
    for (const Case& k : cases) {
        auto r = made(with(kAllOff, {{"tone", k.tone}}));
        const std::size_t n = 48000;
        const auto out = render(*r, both(sine(k.hz, 0.1, kRate, n)));
        EXPECT_NEAR(tone_test::db(level(out.left, k.hz, kRate, n / 2, n) / 0.1), k.db, k.tolerance) << k.tone << " " << k.hz;
    }
    // The tone design follows at the next block.
    for (double tone : {-0.02, 0.01, 0.02}) {
        auto r = made({{"tone", tone}});
        render(*r, both(std::vector<float>(32, 0.0f)));
        EXPECT_EQ(r->darker(), tone < -0.01) << tone;
        EXPECT_EQ(r->thinner(), tone > 0.01) << tone;
    }
}

TEST(Retro, DigitalAtFullRateRoundsEverySample) {
    // 16 bits at 48 kHz on a 48 kHz base: every frame is held once and rounded to 2^15 steps.
    auto r = made(with(kAllOff, {{"digital", 1.0}, {"bits", 16.0}, {"rate_hz", 48000.0}}));
    const auto in = test_signal(2000);
    const auto out = render(*r, {in, in}, 256);
    for (std::size_t i = 288; i < in.size(); ++i) {
        ASSERT_EQ(out.left[i], std::round(32768.0f * in[i - 288]) / 32768.0f) << i;
    }
}

TEST(Retro, ModulesOnStayFiniteAndBounded) {
    auto r = made({{"noise", 1.0}, {"wobble", 1.0}, {"wobble_rate_hz", 6.0}, {"distort", 1.0}, {"digital", 1.0},
                   {"bits", 4.0}, {"rate_hz", 1000.0}, {"space", 1.0}, {"magnetic", 1.0}, {"tone", 1.0}});
    const auto out = render(*r, both(test_signal(96000)), 256, transport(true));
    for (float v : out.left) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LT(std::abs(v), 4.0f);
    }
}

TEST(Retro, BeforePrepareAndUnequalChannels) {
    Retro fresh;
    fresh.set_params({});
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    fresh.process(l, r, {});
    EXPECT_EQ(l, std::vector<float>(64, 0.5f));

    auto p = made(kAllOff);
    std::vector<float> a(600, 0.5f), b(400, 0.5f);
    p->process(a, b, {});
    EXPECT_EQ(a[399], 0.5f);  // delayed by 288 frames
    EXPECT_EQ(a[287], 0.0f);
    EXPECT_EQ(a[400], 0.5f);  // untouched
    std::vector<float> none;
    p->process(none, none, {});
    EXPECT_EQ(p->tap()->meter(3), 0.0f);
    EXPECT_EQ(p->tap()->meter(4), 0.0f);
}

TEST(Retro, ColourFactoryBuildsItsThreeIds) {
    for (const char* id : {"retro", "tubeeq", "bassenh", "saturator", "amp"}) {
        auto p = dsp::create(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_NE(p->tap(), nullptr) << id;
    }
    EXPECT_NE(dynamic_cast<Retro*>(dsp::create("retro").get()), nullptr);
    for (const char* id : {"Retro", "tube_eq", "color"}) EXPECT_EQ(dsp::create(id), nullptr) << id;
}

TEST(Retro, AudioThreadCallsAllocateNothing) {
    auto r = made({{"digital", 0.5}});
    std::vector<float> l(512, 0.1f), rr(512, 0.1f);
    const dsp::ParamMap params = {{"noise_type", 1.0}, {"space", 0.7}};
    korvane_test::AllocScope allocs;
    r->set_params(params);
    r->process(l, rr, transport(true));
    r->reset();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(allocs.frees(), 0u);
}

}  // namespace
