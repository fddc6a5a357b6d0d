// The Freeverb network and the reverb built on it: lengths at each rate, the decay estimate against a
// measured decay, pre-delay limits, width and mix.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/builtin/reverb.h"
#include "dsp/freeverb/network.h"
#include "support/alloc_count.h"
#include "time_fx_support.h"

namespace {

TEST(Freeverb, LengthsFollowTheRate) {
    struct Case {
        float rate;
        int channel;
        std::size_t first_comb, last_comb, first_allpass, last_allpass;
    };
    const Case cases[] = {
        {44100.0f, 0, 1116, 1617, 556, 225},
        {44100.0f, 1, 1139, 1640, 579, 248},
        {48000.0f, 0, 1214, 1760, 605, 244},
        {48000.0f, 1, 1239, 1785, 630, 269},
        {1.0f, 0, 1, 1, 1, 1},  // never shorter than one sample
    };
    for (const Case& c : cases) {
        dsp::freeverb::Network net;
        net.prepare(c.rate);
        EXPECT_EQ(net.comb_length(c.channel, 0), c.first_comb) << c.rate;
        EXPECT_EQ(net.comb_length(c.channel, 7), c.last_comb) << c.rate;
        EXPECT_EQ(net.allpass_length(c.channel, 0), c.first_allpass) << c.rate;
        EXPECT_EQ(net.allpass_length(c.channel, 3), c.last_allpass) << c.rate;
    }
}

TEST(Freeverb, DecayEstimate) {
    struct Case {
        float size, damping, rate, freq;
        double seconds, tolerance;
    };
    const Case cases[] = {
        {0.6f, 0.0f, 44100.0f, 1000.0f, 1.52, 0.01},
        {1.0f, 0.0f, 44100.0f, 1000.0f, 10.7, 0.05},
        {1.7f, 0.0f, 44100.0f, 1000.0f, 10.7, 0.05},  // size is clamped to 1
        {0.6f, 0.0f, 48000.0f, 1000.0f, 1.52, 0.01},  // in seconds, whatever the rate
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(dsp::builtin::reverb_rt60(c.size, c.damping, c.rate, c.freq), c.seconds, c.tolerance) << c.size;
    }
    // Damping shortens the highs more than the lows.
    const float low = dsp::builtin::reverb_rt60(0.6f, 0.8f, 44100.0f, 200.0f);
    const float high = dsp::builtin::reverb_rt60(0.6f, 0.8f, 44100.0f, 8000.0f);
    EXPECT_LT(high, 0.5f * low);
    EXPECT_NEAR(low, 1.52f, 0.01f);  // lows barely damped
}

dsp::builtin::Reverb reverb(const dsp::ParamMap& params, float rate = 48000.0f) {
    dsp::builtin::Reverb r;
    r.prepare(1024, rate);
    r.set_params(params);
    return r;
}

TEST(Freeverb, MeasuredDecayMatchesTheEstimate) {
    for (float size : {0.3f, 0.6f, 0.9f}) {
        dsp::builtin::Reverb r = reverb({{"size", size}, {"damping", 0.0}, {"mix", 1.0}, {"low_cut", 20.0}}, 44100.0f);
        const float expected = dsp::builtin::reverb_rt60(size, 0.0f, 44100.0f, 1000.0f);
        std::vector<float> l = time_fx::impulse(std::size_t(44100 * (expected + 0.5f))), rr = l;
        time_fx::render(r, l, rr, 1024);
        EXPECT_NEAR(time_fx::rt60_of(l, 44100.0f), expected, 0.1 * expected) << size;
    }
}

TEST(Freeverb, PredelayLimits) {
    struct Case {
        dsp::ParamMap params;
        std::size_t samples;
    };
    const Case cases[] = {
        {{}, 960},  // 20 ms at 48 kHz
        {{{"predelay_ms", 0.0}}, 1},
        {{{"predelay_ms", 250.0}}, 11999},
        {{{"predelay_ms", 900.0}}, 11999},
    };
    for (const Case& c : cases) {
        dsp::builtin::Reverb r = reverb(c.params);
        EXPECT_EQ(r.predelay_samples(), c.samples);
        // The first wet sound comes after the pre-delay and the shortest comb (1214 samples at 48 kHz).
        dsp::builtin::Reverb wet = reverb([&] {
            dsp::ParamMap p = c.params;
            p["mix"] = 1.0;
            return p;
        }());
        std::vector<float> l = time_fx::impulse(c.samples + 1400), rr = l;
        time_fx::render(wet, l, rr, 512);
        std::size_t first = 0;
        while (first < l.size() && l[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.samples + 1214);
    }
}

TEST(Freeverb, WidthMixAndUnprepared) {
    const std::vector<float> left_only = time_fx::noise(9600, 0.5f);
    const std::vector<float> silence(9600, 0.0f);
    {
        dsp::builtin::Reverb r = reverb({{"width", 0.0}, {"mix", 1.0}});
        std::vector<float> l = left_only, rr = silence;
        time_fx::render(r, l, rr);
        EXPECT_EQ(l, rr);
        EXPECT_GT(time_fx::peak(l), 0.01f);
    }
    {
        // mix 1: no dry at all, so nothing comes out before the pre-delay and the first comb.
        dsp::builtin::Reverb r = reverb({{"mix", 1.0}});
        std::vector<float> l = left_only, rr = left_only;
        time_fx::render(r, l, rr);
        EXPECT_EQ(time_fx::peak(std::span(l).subspan(0, 960 + 1214)), 0.0f);
        EXPECT_NE(l, rr);  // width 1 keeps the two channels' networks apart
    }
    {
        dsp::builtin::Reverb r;
        r.set_params({});
        std::vector<float> l = left_only, rr = left_only;
        r.process(l, rr, {});
        EXPECT_EQ(l, left_only);
    }
}

TEST(Freeverb, ResetSilencesWithoutAllocating) {
    dsp::builtin::Reverb r = reverb({{"mix", 1.0}});
    std::vector<float> l = time_fx::noise(4800, 0.5f), rr = l;
    time_fx::render(r, l, rr);
    std::vector<float> z(4800, 0.0f), z2(4800, 0.0f);
    korvane_test::AllocScope scope;
    r.reset();
    r.process(z, z2, {});
    EXPECT_EQ(time_fx::peak(z), 0.0f);
    EXPECT_EQ(scope.count(), 0u);
}

// The reverb runs inside the rack's hall unit and no plug-in row makes it, so the processor contract does not reach it:
// a right channel shorter than the left is processed only as far as it reaches, and a block of zero frames is
// harmless.
TEST(Freeverb, AShorterRightChannelBoundsTheBlock) {
    dsp::builtin::Reverb p;
    const std::vector<float> in = time_fx::noise(512, 0.5f);
    p.prepare(512, 48000.0f);
    p.set_params(dsp::ParamMap{{"mix", 1.0}, {"depth", 1.0}});
    std::vector<float> left = in;
    std::vector<float> right(in.begin(), in.begin() + 300);  // exactly 300 frames: a read past it is caught
    for (int block = 0; block < 4; ++block) p.process(left, right, {});
    EXPECT_TRUE(std::equal(left.begin() + 300, left.end(), in.begin() + 300));
    std::span<float> none;
    p.process(none, none, {});
}

}  // namespace
