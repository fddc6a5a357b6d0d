// The metronome click: where its ticks fall (odd meters, subdivisions, tempo maps, odd contexts), how each
// tick sounds, and that it adds into its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/click/click.h"
#include "dsp/factory.h"
#include "dsp/tap/fx_tap.h"
#include "note_render.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"
#include "tempo/tempo_map.h"

namespace {

using dsp::click::Click;

constexpr float kRate = 48000.0f;

dsp::ProcessCtx context(double bpm, std::uint32_t num, std::uint32_t den, bool playing = true) {
    dsp::ProcessCtx ctx;
    ctx.tempo = bpm;
    ctx.time_sig = {num, den};
    ctx.playing = playing;
    return ctx;
}

Click prepared(const dsp::ParamMap& params = {}) {
    Click c;
    c.prepare(4096, kRate);
    c.set_params(params);
    return c;
}

struct Found {
    std::uint64_t sample;
    int kind;
    friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.sample << "/" << f.kind; }

// The first `count` ticks from sample 0, each search starting one sample after the last tick.
std::vector<Found> ticks(std::uint32_t subdivision, const dsp::ProcessCtx& ctx, std::size_t count) {
    std::vector<Found> out;
    std::uint64_t from = 0;
    while (out.size() < count) {
        const dsp::click::Tick t = Click::tick_at_or_after(subdivision, ctx, from, kRate);
        if (!t.sample) break;
        out.push_back({*t.sample, t.kind});
        from = *t.sample + 1;
    }
    return out;
}

TEST(Click, TicksFallOnTheGrid) {
    struct Case {
        const char* what;
        dsp::ProcessCtx ctx;
        std::uint32_t subdivision;
        std::vector<Found> expected;
    };
    const Case cases[] = {
        {"4/4 at 120", context(120, 4, 4), 1, {{0, 0}, {24000, 1}, {48000, 1}, {72000, 1}, {96000, 0}, {120000, 1}}},
        {"17/8 at 120: an eighth-note click, a downbeat every 17",
         context(120, 17, 8),
         1,
         {{0, 0}, {12000, 1}, {24000, 1}, {36000, 1}}},
        {"subdivision 3 in 4/4",
         context(120, 4, 4),
         3,
         {{0, 0}, {8000, 2}, {16000, 2}, {24000, 1}, {32000, 2}, {40000, 2}, {48000, 1}}},
        {"subdivision 2 in 6/8", context(90, 6, 8), 2, {{0, 0}, {8000, 2}, {16000, 1}, {24000, 2}}},
        // A tick that falls between samples sounds on the next one (140 bpm in 7/8: 10285.7 samples a tick).
        {"ticks between samples", context(140, 7, 8), 1, {{0, 0}, {10286, 1}, {20572, 1}, {30858, 1}}},
    };
    for (const Case& k : cases) EXPECT_EQ(ticks(k.subdivision, k.ctx, k.expected.size()), k.expected) << k.what;

    // Tempo 0 counts as 1 bpm and a 0/0 meter as 1/1: a downbeat every four minutes.
    const dsp::click::Tick slow = Click::tick_at_or_after(1, context(0, 0, 0), 48000, kRate);
    EXPECT_EQ(slow.sample, 11520000u);
    EXPECT_EQ(slow.kind, 0);

    // The downbeat comes back after exactly 17 ticks in 17/8.
    const std::vector<Found> bar = ticks(1, context(120, 17, 8), 19);
    ASSERT_EQ(bar.size(), 19u);
    EXPECT_EQ(bar[17], (Found{204000, 0}));
    for (std::size_t i = 1; i < 17; ++i) EXPECT_EQ(bar[i].kind, 1) << i;
}

TEST(Click, TicksFollowATempoMapWhenTheContextHasOne) {
    // 120 bpm in 3/4 for two bars, then 60 bpm in 2/4 from beat 6 (3 s).
    tempo::TempoMap map;
    map.tempo = {{0.0, 0.0, 120.0, 120.0, INFINITY}, {6.0, 3.0, 60.0, 60.0, INFINITY}};
    map.meter = {{0.0, 0.0, 3, 4}, {3.0, 6.0, 2, 4}};
    dsp::ProcessCtx ctx = context(200, 7, 8);  // ignored under a map
    ctx.tempo_map = &map;
    const std::vector<Found> expected = {{0, 0},      {24000, 1},  {48000, 1},  {72000, 0},  {96000, 1},
                                         {120000, 1}, {144000, 0}, {192000, 1}, {240000, 0}};
    EXPECT_EQ(ticks(1, ctx, expected.size()), expected);
}

// Where the rendered clicks start. The tick sound begins with noise, so its first sample is never zero.
std::vector<std::size_t> onsets(const std::vector<float>& v, float base = 0.0f) {
    std::vector<std::size_t> out;
    bool sounding = false;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool on = v[i] != base;
        if (on && !sounding) out.push_back(i);
        quiet = on ? 0 : quiet + 1;
        sounding = on || (sounding && quiet < 64);
    }
    return out;
}

TEST(Click, PlaysOnTheTicksWithAccentedDownbeatsAndQuieterSubdivisions) {
    Click c = prepared({{"sound", 2.0}, {"subdivision", 3.0}});
    dsp::ProcessCtx ctx = context(120, 4, 4);
    // Blocks of 1000 frames: ticks land in the middle of blocks and on their first frame (24000, 48000 ...).
    const auto out = korvane_test::render_notes(c, 100000, {}, 1000, ctx);
    const std::vector<std::size_t> expected = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 72000,
                                               80000, 88000, 96000};
    EXPECT_EQ(onsets(out.left), expected);
    EXPECT_EQ(out.left, out.right);
    // The first sample of a tick click is its noise burst times its gain: -6 dB for a beat, +6 dB over that for
    // the downbeat, -8 dB under it for a subdivision.
    const float beat = out.left[24000];
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(out.left[0] / beat, std::pow(10.0f, 6.0f / 20.0f), 1e-5);
    EXPECT_NEAR(out.left[8000] / beat, 0.39810717f, 1e-5);
    EXPECT_NEAR(std::abs(beat), level * 0.6f * std::abs(float(((0x2545F491u * 1664525u + 1013904223u) >> 9) / 8388608.0 * 2 - 1)), 1e-5);
    // The tap shows the last tick rendered, the downbeat at 96000, and its accented gain.
    EXPECT_EQ(c.tap()->meter(0), 0.0f);
    EXPECT_NEAR(c.tap()->meter(1), level * std::pow(10.0f, 6.0f / 20.0f), 1e-6);
}

TEST(Click, EachSoundHasItsPitchAndLength) {
    struct Case {
        double sound;
        double beat_hz, downbeat_hz;
        std::size_t length;  // samples
    };
    const Case cases[] = {{0, 1000, 1600, 1440}, {1, 1800, 2350, 2880}, {2, 3200, 4200, 960}, {3, 560, 760, 12000}};
    for (const Case& k : cases) {
        Click c = prepared({{"sound", k.sound}});
        const auto out = korvane_test::render_notes(c, 48000, {}, 512, context(120, 4, 4)).left;
        // The downbeat at 0, a beat at 24000; each silent after its length.
        EXPECT_NEAR(korvane_test::strongest_tone(out, kRate, 0, k.length).hz, k.downbeat_hz, k.downbeat_hz * 0.01)
            << k.sound;
        EXPECT_NEAR(korvane_test::strongest_tone(out, kRate, 24000, 24000 + k.length).hz, k.beat_hz, k.beat_hz * 0.01)
            << k.sound;
        EXPECT_NE(out[k.length - 1], 0.0f) << k.sound;
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(k.length), out.begin() + 24000,
                                [](float v) { return v == 0.0f; }))
            << k.sound;
    }
}

TEST(Click, WithTheAccentOffTheDownbeatSoundsExactlyLikeABeat) {
    for (double sound : {0.0, 1.0, 2.0, 3.0}) {
        Click c = prepared({{"sound", sound}, {"accent", 0.0}, {"accent_db", 12.0}});
        const auto out = korvane_test::render_notes(c, 36000, {}, 512, context(120, 4, 4)).left;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12000, out.begin() + 24000)) << sound;
    }
}

TEST(Click, AddsIntoItsBuffersAndOnlyStartsClicksWhilePlaying) {
    Click into = prepared(), alone = prepared();
    std::vector<float> l(2048, 0.25f), r(2048, -0.5f), zl(2048, 0.0f), zr(2048, 0.0f);
    into.process(l, r, context(120, 4, 4));
    alone.process(zl, zr, context(120, 4, 4));
    ASSERT_NE(zl[100], 0.0f);
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i], 0.25f + zl[i]) << i;
        EXPECT_EQ(r[i], -0.5f + zr[i]) << i;
    }

}

TEST(Click, AStoppedTransportStartsNoClickButLetsTheLastOneRingOut) {
    Click c = prepared();
    std::vector<float> l(1000), r(1000);
    c.process(l, r, context(120, 4, 4));  // the downbeat at 0 starts a 1440-sample beep
    const auto stopped = korvane_test::render_notes(c, 48000, {}, 512, [] {
        dsp::ProcessCtx ctx = context(120, 4, 4, false);
        ctx.position = 1000;
        return ctx;
    }());
    EXPECT_NE(stopped.left[100], 0.0f);
    EXPECT_NE(stopped.left[439], 0.0f);
    // Silent from the beep's end on: the beat at 24000 never sounds.
    EXPECT_TRUE(std::all_of(stopped.left.begin() + 440, stopped.left.end(), [](float v) { return v == 0.0f; }));
}

TEST(Click, ThroughTheFactoryAndWithoutAllocating) {
    auto p = dsp::create("click");
    ASSERT_NE(p, nullptr);
    p->prepare(512, kRate);
    p->set_params(dsp::default_params("click"));
    std::vector<float> l(512), r(512);
    dsp::ProcessCtx ctx = context(120, 4, 4);
    const dsp::ParamMap params = {{"sound", 3.0}, {"subdivision", 4.0}};
    korvane_test::AllocScope scope;
    for (std::uint64_t at = 0; at < 48000; at += 512) {
        ctx.position = at;
        p->process(l, r, ctx);
    }
    p->set_params(params);
    p->process(l, r, ctx);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
