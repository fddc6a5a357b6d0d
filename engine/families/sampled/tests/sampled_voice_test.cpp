// The voice pool: layer cross-fades, round robins, stealing and free voices, envelopes, loops and delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/sampled/voice.h"
#include "sampled_inst.h"

namespace {

using namespace sampled_test;
using dsp::sampled::voice::Req;
using dsp::sampled::voice::Voices;

// One sustain articulation, one zone at 60 with the given layers.
ld::Inst one_zone(std::vector<ld::Layer> layers) {
    ld::Inst inst;
    inst.arts.push_back(art(ld::Kind::sustain, {zone(60, 0, 127, std::move(layers))}));
    finish(inst);
    return inst;
}

Req req(float vel, int note = 60) {
    Req r;
    r.vel = vel;
    r.note = std::uint8_t(note);
    r.tag = std::uint8_t(note);
    return r;
}

std::vector<float> render(Voices& v, const ld::Inst& inst, std::size_t i, std::size_t n) {
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    v.render(i, inst, {1.0f, 0.0f}, l.data(), r.data(), n);
    return l;
}

TEST(SampledVoices, VelocityLayersCrossFadeAtEqualPower) {
    const ld::Inst inst = one_zone({layer(1, 63, {smp(level_pcm(0.2f, 4800))}, 0),
                                    layer(64, 127, {smp(level_pcm(0.6f, 4800))}, 1)});
    struct Case {
        float vel;
        int heads;
        int main_layer;
        float main_gain;
        float second_gain;
    };
    const float x60 = (60.0f - 57.5f) / 12.0f;
    const Case cases[] = {
        {57.0f, 1, 0, 1.0f, 0.0f},
        {60.0f, 2, 0, std::sqrt(1 - x60), std::sqrt(x60)},
        {63.5f, 2, 1, std::sqrt(0.5f), std::sqrt(0.5f)},
        {75.0f, 1, 1, 1.0f, 0.0f},
        {200.0f, 1, 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Voices v;
        const auto [ok, i] = v.start(inst, req(c.vel));
        ASSERT_TRUE(ok);
        const auto& o = v.voice[i];
        EXPECT_EQ(o.heads, c.heads) << c.vel;
        EXPECT_EQ(o.layer[0], c.main_layer) << c.vel;
        EXPECT_NEAR(o.gains[0], c.main_gain, 1e-6) << c.vel;
        EXPECT_NEAR(o.gains[1], c.second_gain, 1e-6) << c.vel;
        const float levels[2] = {0.2f, 0.6f};
        const float want = o.gains[0] * levels[c.main_layer] +
                           (c.heads == 2 ? o.gains[1] * levels[1 - c.main_layer] : 0.0f);
        EXPECT_NEAR(render(v, inst, i, 100)[50], want, 2e-3) << c.vel;
    }
}

TEST(SampledVoices, RoundRobinsTakeTurnsPerLayer) {
    const ld::Inst inst = one_zone({layer(1, 127,
                                         {smp(level_pcm(0.1f, 480)), smp(level_pcm(0.2f, 480)),
                                          smp(level_pcm(0.3f, 480))},
                                         7)});
    Voices v;
    std::vector<int> order;
    for (int k = 0; k < 5; ++k) order.push_back(v.voice[v.start(inst, req(100)).second].rr[0]);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
    v.reset_rr();
    EXPECT_EQ(v.voice[v.start(inst, req(100)).second].rr[0], 0);
}

TEST(SampledVoices, StealingPrefersReleasingVoicesAndKeepsVoicesFree) {
    const ld::Inst inst = one_zone({layer(1, 127, {smp(level_pcm(0.1f, 48000))}, 0)});
    Voices v;
    for (std::size_t k = 0; k < Voices::kVoices; ++k) v.start(inst, req(100));
    for (std::size_t k = 0; k < Voices::kVoices; ++k) v.voice[k].meter = 0.5f;
    v.voice[10].meter = 0.01f;  // quietest, but sustaining
    v.release(v.voice[40], 100);
    v.voice[40].meter = 0.9f;
    const auto [ok, i] = v.start(inst, req(100, 62));
    EXPECT_TRUE(ok);
    EXPECT_EQ(i, 40u);
    EXPECT_EQ(v.voice[40].note, 62);
    EXPECT_FALSE(v.voice[40].releasing);
    // The kept-free rule also faded the quietest other voice.
    EXPECT_GT(v.voice[10].fade_step, 0.0f);

    Voices w;
    for (std::size_t k = 0; k < 61; ++k) w.start(inst, req(100));
    std::size_t fading = 0;
    for (const auto& o : w.voice) fading += o.fade_step > 0 ? 1 : 0;
    EXPECT_EQ(fading, 0u);
    w.start(inst, req(100));
    for (const auto& o : w.voice) {
        if (o.fade_step > 0) {
            ++fading;
            EXPECT_NEAR(o.fade_step, 1.0f / (0.005f * 48000), 1e-9);
        }
    }
    EXPECT_EQ(fading, 1u);
}

TEST(SampledVoices, EndsLoopsAttacksDelaysAndSkips) {
    // A sample without a loop ends at its last frame but one.
    const ld::Inst plain = one_zone({layer(1, 127, {smp(level_pcm(0.5f, 1000))}, 0)});
    Voices v;
    auto i = v.start(plain, req(100)).second;
    auto out = render(v, plain, i, 2000);
    EXPECT_FALSE(v.voice[i].active);
    EXPECT_NE(out[998], 0.0f);
    EXPECT_EQ(out[999], 0.0f);

    // A looped sustain voice plays on until released; the release falls 60 dB in release time.
    const ld::Inst looped = one_zone({layer(1, 127, {smp(level_pcm(0.5f, 1000), std::make_pair(200.0, 900.0))}, 0)});
    i = v.start(looped, req(100)).second;
    out = render(v, looped, i, 48000);
    EXPECT_TRUE(v.voice[i].active);
    EXPECT_NEAR(out[47999], 0.5f, 2e-3);
    v.release(v.voice[i], 100);
    out = render(v, looped, i, 4800);
    EXPECT_NEAR(out[4799] / 0.5f, 0.001f, 2e-4);
    out = render(v, looped, i, 4800);
    EXPECT_FALSE(v.voice[i].active);

    // Attack: none at 0 ms; 2 ms at 48 kHz ramps over 96 samples.
    Req r = req(100);
    i = v.start(plain, r).second;
    EXPECT_NEAR(render(v, plain, i, 1)[0], 0.5f, 1e-3);
    r.attack_ms = 2;
    i = v.start(plain, r).second;
    out = render(v, plain, i, 200);
    EXPECT_NEAR(out[47], 0.5f * 48 / 96, 2e-3);
    EXPECT_LT(out[94], 0.5f);
    EXPECT_NEAR(out[95], 0.5f, 1e-3);

    // A delay longer than the block keeps the block silent and counts down.
    r = req(100);
    r.delay = 300;
    i = v.start(plain, r).second;
    out = render(v, plain, i, 256);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    EXPECT_EQ(v.voice[i].delay, 44u);
    out = render(v, plain, i, 256);
    EXPECT_EQ(out[43], 0.0f);
    EXPECT_NE(out[44], 0.0f);

    // A skip beyond half the playable length skips exactly half.
    r = req(100);
    r.skip_ms = 1000;
    i = v.start(plain, r).second;
    EXPECT_DOUBLE_EQ(v.voice[i].pos, 500.0);
}

TEST(SampledVoices, ALoopOfNoWholeNumberOfPeriodsCrossFadesWithoutASteps) {
    // A tone over a 2030-frame loop that holds no whole number of its periods: the loop's end and start are out of
    // phase, so only a cross-fade in the right direction keeps every step between samples near the tone's own. At
    // 10 Hz the tone's own steps are small beside the blend's (ends 150 degrees apart, blended over 507 frames),
    // so a cross-fade much shorter than a quarter of the loop shows too.
    struct Case {
        double hz;
        float most;  // the largest step allowed, in the tone's own largest steps
    };
    for (const Case& c : {Case{1000, 1.1f}, Case{10, 6.0f}}) {
        const ld::Inst looped =
            one_zone({layer(1, 127, {smp(sine_pcm(c.hz, 48000), std::make_pair(1000.0, 3030.0))}, 0)});
        Voices v;
        const auto i = v.start(looped, req(100)).second;
        const auto out = render(v, looped, i, 24000);
        ASSERT_TRUE(v.voice[i].active);
        float peak = 0, step = 0;
        for (std::size_t k = 0; k < out.size(); ++k) {
            peak = std::max(peak, std::abs(out[k]));
            if (k > 0) step = std::max(step, std::abs(out[k] - out[k - 1]));
        }
        ASSERT_GT(peak, 0.1f);
        const float own = peak * 2.0f * float(std::sin(std::numbers::pi * c.hz / 48000));
        EXPECT_LT(step, c.most * own) << c.hz << " Hz";
    }
}

TEST(SampledVoices, RetiringFadesEveryVoice) {
    const ld::Inst inst = one_zone({layer(1, 127, {smp(level_pcm(0.5f, 48000))}, 0)});
    Voices v;
    const auto i = v.start(inst, req(100)).second;
    v.retire_all(12);
    EXPECT_TRUE(v.voice[i].retired);
    EXPECT_FALSE(v.voice[i].held);
    const auto out = render(v, inst, i, 1000);
    EXPECT_FALSE(v.voice[i].active);
    EXPECT_NEAR(out[287], 0.25f, 1e-3);
    EXPECT_NEAR(out[574], 0.5f / 576, 1e-4);
    EXPECT_LT(out[575], 1e-5f);  // the float steps land within rounding of 0
    EXPECT_EQ(out[577], 0.0f);
}

}  // namespace
