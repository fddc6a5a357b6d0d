// The gate and the pump at 120 bpm: step and cycle timing on the song position and on their own clock while
// the transport is stopped, and the pump keyed by a sidechain.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "dsp/nimb/fx/rhythm.h"
#include "rack_support.h"

namespace {

using namespace rack_test;

// Gain applied to a constant 1 over n frames.
template <class U>
std::vector<float> gains(U& unit, std::span<const float> v, std::size_t n, const Transport& t,
                         std::size_t chunk = 64) {
    Stereo io = mono(std::vector<float>(n, 1.0f));
    run(unit, v, io, t, chunk);
    return io.left;
}

TEST(RackGate, SixteenthStepsOpenFor100msOfEvery125) {
    // rate 13 (1/16) at 120 bpm: 6000-sample steps, each open for 4800 and closed for the last 1200. With
    // smooth 0 the gain follows within about 1 ms (48 samples).
    const std::array<float, 5> v = {13.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    struct Case {
        const char* what;
        bool playing;
        std::uint64_t position;
        std::size_t first_close;  // frame where the first closed stretch starts
    };
    const Case cases[] = {
        {"playing from 0", true, 0, 4800},
        {"playing from inside a step", true, 3000, 1800},
        {"stopped: own clock from 0", false, 123456, 4800},
    };
    for (const Case& c : cases) {
        dsp::nimb::fx::Gate g;
        g.reset();
        Transport t;
        t.playing = c.playing;
        t.position = c.position;
        const std::vector<float> out = gains(g, v, 30000, t, 37);
        for (std::size_t step = 0; step < 4; ++step) {
            const std::size_t close = c.first_close + step * 6000;
            EXPECT_GT(out[close - 1], 0.99f) << c.what << " step " << step;
            EXPECT_LT(out[close + 300], 0.01f) << c.what << " step " << step;
            EXPECT_LT(out[close + 1199], 0.01f) << c.what << " step " << step;
            EXPECT_GT(out[close + 1200 + 300], 0.99f) << c.what << " step " << step;
        }
    }
}

TEST(RackGate, PatternsDepthAndMix) {
    struct Case {
        std::array<float, 5> v;
        float closed;  // gain in the middle of step 1 (closed in the eighths pattern)
    };
    const Case cases[] = {
        {{13.0f, 0.0f, 1.0f, 0.0f, 1.0f}, 0.0f},   // eighths: step 1 closed
        {{13.0f, 0.0f, 0.25f, 0.0f, 1.0f}, 0.75f},  // depth 0.25
        {{13.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 1.0f},   // depth 0: no effect
        {{13.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 1.0f},   // mix 0: no effect
        {{13.0f, 1.0f, 1.0f, 0.0f, 1.0f}, 1.0f},   // sixteenths: step 1 open
    };
    for (const Case& c : cases) {
        dsp::nimb::fx::Gate g;
        g.reset();
        const std::vector<float> out = gains(g, c.v, 12000, {});
        EXPECT_NEAR(out[6000 + 2400], c.closed, 1e-3f) << c.v[1] << " " << c.v[2] << " " << c.v[4];
    }
}

TEST(RackGate, OwnClockRunsOnFromCallToCallWhileStopped) {
    const std::array<float, 5> v = {13.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    dsp::nimb::fx::Gate a, b;
    a.reset();
    b.reset();
    Transport stopped;
    stopped.playing = false;
    const std::vector<float> whole = gains(a, v, 24000, stopped, 64);
    const std::vector<float> runs = gains(b, v, 24000, stopped, 13);
    for (std::size_t i = 0; i < whole.size(); i += 50) EXPECT_NEAR(whole[i], runs[i], 0.03f) << i;  // a step edge may fall one frame apart
}

TEST(RackPump, ShapesOverABeatAt120Bpm) {
    // rate 7 (1/4): a 24000-sample cycle; smooth 0 leaves a 1.5 ms gain smoother.
    struct Case {
        float shape;
        std::size_t at;
        float expect;
        float tol;
    };
    const Case cases[] = {
        {0.0f, 24000 + 600, 0.0f, 0.01f},     // silent at the start of each cycle (after the 1.5 ms smoother)
        {0.0f, 24000 + 15200, 1.0f, 0.01f},   // back to full at 62.5 %
        {0.0f, 24000 + 6000, std::pow(0.4f, 1.6f), 0.02f},
        {5.0f, 24000 + 11000, 1.0f, 1e-3f},   // chop: open for the first half
        {5.0f, 24000 + 13000, 0.0f, 1e-3f},   // closed for the second
        {6.0f, 24000 + 12000, 0.0f, 0.01f},   // tremolo: closed mid-cycle
        {1.0f, 24000 + 5000, 0.0f, 1e-3f},    // hard: closed until 30 %
        {1.0f, 24000 + 14000, 1.0f, 1e-3f},   // and open from 55 %
    };
    for (bool playing : {true, false}) {
        for (const Case& c : cases) {
            dsp::nimb::fx::Pump p;
            p.reset();
            Transport t;
            t.playing = playing;
            const std::vector<float> out = gains(p, std::array<float, 6>{7.0f, c.shape, 1.0f, 0.0f, 1.0f, 0.0f}, 48000, t);
            EXPECT_NEAR(out[c.at], c.expect, c.tol) << "shape " << c.shape << " at " << c.at << (playing ? " playing" : " stopped");
        }
    }
}

TEST(RackPump, KeyedBySidechainOnlyWhenTriggeredAndPresent) {
    std::vector<float> key(24000, 0.0f);
    for (std::size_t i = 6000; i < 12000; ++i) key[i] = (i % 2) ? 1.0f : -1.0f;  // full-scale burst
    struct Case {
        float trigger;
        bool with_key;
        bool keyed;
    };
    const Case cases[] = {{1.0f, true, true}, {0.0f, true, false}, {1.0f, false, false}};
    for (const Case& c : cases) {
        dsp::nimb::fx::Pump p;
        p.reset();
        Transport t;
        t.key = c.with_key ? &key : nullptr;
        // shape 5 (chop) on tempo: closed in the second half of every beat.
        const std::vector<float> out = gains(p, std::array<float, 6>{7.0f, 5.0f, 0.8f, 0.0f, 1.0f, c.trigger}, 24000, t);
        std::array<float, 8> m{};
        p.meters(m);
        EXPECT_EQ(m[1], c.keyed ? 1.0f : 0.0f);
        if (c.keyed) {
            EXPECT_NEAR(out[3000], 1.0f, 1e-3f) << "no key: open";
            EXPECT_NEAR(out[6000 + 960], 0.2f, 1e-3f) << "full-scale key: ducked to 1 - depth within 20 ms";
            EXPECT_NEAR(out[11900], 0.2f, 1e-3f);
            EXPECT_GT(out[23900], 0.9f) << "released";
        } else {
            EXPECT_NEAR(out[3000], 1.0f, 1e-3f);
            EXPECT_NEAR(out[18000], 0.2f, 1e-3f) << "on tempo";
        }
    }
}

}  // namespace
