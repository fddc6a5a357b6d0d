// Halftime and stutter on the beat grid: what each mode replays where (checked sample by sample against the
// input), the crossfades at the jumps, the pattern, the window cap, transport jumps and stops, and output that
// does not depend on the host's block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "dsp/factory.h"
#include "dsp/tap/fx_tap.h"
#include "dsp/vocal_rhythm/halftime.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "support/sound_kit.h"
#include "tempo/tempo_map.h"

namespace {

using dsp::vocal_rhythm::halftime::Halftime;

struct Transport {
    double tempo = 120.0;
    bool playing = true;
    std::uint64_t position = 0;  // of the first frame
    const tempo::TempoMap* map = nullptr;
};

Halftime halftime(float rate, const dsp::ParamMap& edits = {}) {
    Halftime h;
    h.prepare(1024, rate);
    dsp::ParamMap p = dsp::default_params("halftime");
    for (const auto& [k, v] : edits) p[k] = v;
    h.set_params(p);
    return h;
}

// Plays (left, right) in place in blocks of `block` frames (0: sizes drawn from 1..1024), the transport running
// from t.position.
void play(Halftime& h, std::vector<float>& left, std::vector<float>& right, const Transport& t, std::size_t block,
          unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, 1024);
    for (std::size_t at = 0; at < left.size();) {
        const std::size_t n = std::min(block ? block : size(rng), left.size() - at);
        dsp::ProcessCtx ctx;
        ctx.tempo = t.tempo;
        ctx.playing = t.playing;
        ctx.position = t.position + at;
        ctx.tempo_map = t.map;
        h.process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), ctx);
        at += n;
    }
}

struct Render {
    std::vector<float> in, out, out_right;
};
Render render(Halftime& h, std::size_t frames, const Transport& t = {}, std::size_t block = 512) {
    Render r{korvane_test::noise(frames, 0.5f, 3), {}, {}};
    r.out = r.in;
    r.out_right = korvane_test::noise(frames, 0.5f, 4);
    play(h, r.out, r.out_right, t, block);
    return r;
}

// The first frame at or after `from` whose output is no longer the expected replay, and the largest error past
// `settle` frames (a crossfade) into each stretch.
constexpr float kClose = 2e-6f;

TEST(Halftime, EachModeReplaysTheWindowsOwnAudioOnTheGrid) {
    // 120 bpm at 48 kHz: a beat is 24000 frames, a 4-beat window 96000, a quarter-beat slice 6000. Where a
    // replay reads whole frames the output is that input frame.
    constexpr std::size_t kWindow = 96000, kSlice = 6000, kFade = 192;  // 4 ms
    struct Case {
        const char* name;
        double mode;
        // The input frame the output plays at offset j of the window starting at `start`; -1 where it reads
        // between frames.
        long (*source)(long start, long j);
    };
    const Case cases[] = {
        {"halftime", 0, [](long start, long j) { return j % 2 ? -1L : start + j / 2; }},
        {"stutter", 1, [](long start, long j) { return start + j % long(kSlice); }},
        {"reverse", 2,
         [](long start, long j) {
             const long n = j / long(kSlice);
             return start + n * long(kSlice) - 1 - (j - n * long(kSlice));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Halftime h = halftime(48000.0f, {{"mode", k.mode}});
        const Render r = render(h, 2 * kWindow + 5000);
        for (long start : {0L, long(kWindow)}) {
            float worst = 0.0f;
            std::size_t checked = 0;
            for (long j = 0; j < long(kWindow); ++j) {
                const long src = k.source(start, j);
                // Every jump fades for 4 ms (the first window starts without one); the reverse's first slice reads
                // before the window, which holds nothing before the first.
                const bool fading = (start > 0 || k.mode != 0) && j % long(k.mode == 0 ? kWindow : kSlice) < long(kFade);
                if (src < 0 || fading || (k.mode == 2 && start == 0 && j < long(kSlice))) continue;
                worst = std::max(worst, std::abs(r.out[std::size_t(start + j)] - r.in[std::size_t(src)]));
                ++checked;
            }
            EXPECT_LT(worst, kClose) << "window at " << start;
            EXPECT_GT(checked, kWindow / 3);
        }
        // Inside the crossfade at the bar line the output is neither the old replay nor the new one alone.
        EXPECT_GT(std::abs(r.out[kWindow + kFade / 2] - r.in[std::size_t(k.source(long(kWindow), long(kFade / 2)))]),
                  0.0f);
    }
}

TEST(Halftime, AJumpFadesForSmoothMsButNeverFewerThan8Frames) {
    // Stutter slices repeat: after each slice start the output differs from the plain repeat only while the
    // crossfade runs.
    struct Case {
        float rate;
        double tempo;  // chosen so that a quarter-beat slice is a whole number of frames
        double smooth_ms;
        std::size_t fade;
    };
    for (const Case k : {Case{48000.0f, 120.0, 4.0, 192}, Case{44100.0f, 105.0, 1.0, 44},
                         Case{48000.0f, 120.0, 20.0, 960}, Case{4000.0f, 120.0, 1.0, 8}}) {
        Halftime h = halftime(k.rate, {{"mode", 1.0}, {"smooth_ms", k.smooth_ms}});
        const auto slice = std::size_t(std::llround(0.25 * 60.0 / k.tempo * k.rate));
        const Render r = render(h, 4 * slice, {k.tempo});
        std::size_t last_different = 0;
        for (std::size_t j = 0; j < slice; ++j) {
            if (std::abs(r.out[2 * slice + j] - r.in[j]) > kClose) last_different = j;
        }
        EXPECT_EQ(last_different + 1, k.fade) << k.rate << " Hz, " << k.smooth_ms << " ms";
    }
}

TEST(Halftime, TapeStopSlowsAndFadesToSilenceAtTheBarLine) {
    // A 1 kHz tone through one bar of tape stop: halfway through (u = 0.5) it plays at 0.5^1.5 of its speed and
    // 0.5^0.75 of its level; at the end it is silent.
    const float rate = 48000.0f;
    Halftime h = halftime(rate, {{"mode", 3.0}});
    std::vector<float> l = korvane_test::sine(1000.0, 0.5, rate, 100000), r = l;
    const std::vector<float> in = l;
    play(h, l, r, {}, 256);
    const korvane_test::Tone mid = korvane_test::strongest_tone(l, rate, 47500, 48500);
    EXPECT_NEAR(mid.hz, 1000.0 * std::pow(0.5, 1.5), 5.0);
    EXPECT_NEAR(mid.amplitude, 0.5 * std::pow(0.5, 0.75), 0.02);
    EXPECT_LT(korvane_test::peak(l, 95000, 95990), 0.02f);
    EXPECT_GT(korvane_test::peak(l, 0, 2000), 0.45f);
}

TEST(Halftime, ThePatternPicksWindowsAndTheRestPassDry) {
    // Quarter-beat windows (6000 frames at 120 bpm), pattern 128: only windows 7, 15, ... are replayed.
    Halftime h = halftime(48000.0f, {{"length_beats", 0.25}, {"pattern", 128.0}});
    const Render r = render(h, 6000 * 17);
    for (std::size_t w = 0; w < 17; ++w) {
        // After a hit window the wet amount glides out with a 5 ms time constant; it lands on 0 within 4000 frames.
        const std::size_t from = w * 6000 + (w == 8 || w == 16 ? 4000 : 0);
        bool dry = true;
        for (std::size_t i = from; i < (w + 1) * 6000; ++i) dry = dry && r.out[i] == r.in[i];
        EXPECT_EQ(dry, w % 8 != 7) << "window " << w;
    }
    const auto tap = h.tap();
    EXPECT_EQ(tap->meter(2), 0.0f);  // the last block ended in window 16
    EXPECT_EQ(tap->meter(3), 0.0f);
}

TEST(Halftime, InactiveOrMixZeroGiveTheInputBack) {
    for (const dsp::ParamMap& edits : {dsp::ParamMap{{"active", 0.0}}, dsp::ParamMap{{"mix", 0.0}}}) {
        Halftime h = halftime(48000.0f, edits);
        const Render r = render(h, 30000);
        EXPECT_EQ(r.out, r.in);
    }
}

TEST(Halftime, AWindowLongerThanTheRingHoldsIsCapped) {
    // 8 beats at 60 bpm is 384000 frames; the ring holds 524288, a window at most 0.45 of it.
    Halftime h = halftime(48000.0f, {{"length_beats", 8.0}});
    render(h, 1000, {60.0});
    const auto tap = h.tap();
    EXPECT_EQ(tap->meter(5), 1.0f);
    EXPECT_NEAR(tap->meter(4), 0.45 * 524287 / 48000.0, 1e-4);
    Halftime fits = halftime(48000.0f, {{"length_beats", 4.0}});
    render(fits, 1000, {60.0});
    EXPECT_EQ(fits.tap()->meter(5), 0.0f);
    EXPECT_NEAR(fits.tap()->meter(4), 4.0, 1e-6);
}

TEST(Halftime, AHostJumpStartsANewWindowWithACrossfade) {
    // Half a bar played from the song start, then the host jumps to 1.5 bars in: a new window starts at the
    // jump, half-way into its bar, so it began 48000 frames ago (the audio before the jump) and its half-speed
    // replay goes on from 24000 frames after that; the old replay fades out over 4 ms.
    Halftime h = halftime(48000.0f);
    std::vector<float> a = korvane_test::noise(48000, 0.5f, 1), ar = a;
    const std::vector<float> before = a;
    play(h, a, ar, {}, 500);
    std::vector<float> b = korvane_test::noise(20000, 0.5f, 2), br = b;
    play(h, b, br, {120.0, true, 96000 + 48000}, 500);
    EXPECT_EQ(h.tap()->meter(2), 1.0f);  // window 1
    EXPECT_NEAR(h.tap()->meter(0), 0.5f + 20000.0f / 96000.0f, 1e-4f);
    float worst = 0.0f;
    for (std::size_t j = 192; j < 20000; j += 2) worst = std::max(worst, std::abs(b[j] - before[24000 + j / 2]));
    EXPECT_LT(worst, kClose);
    // Both replays read the same frames here, so the equal-power fade lifts the level by up to 3 dB.
    EXPECT_GT(std::abs(b[96] - before[24048]), 1e-3f);
}

TEST(Halftime, AStoppedTransportKeepsTheRhythmOnAFreeBeat) {
    // Stopped at 120 bpm, stutter: the beat runs on from 0 and the slices repeat as they would when playing.
    Halftime stopped = halftime(48000.0f, {{"mode", 1.0}}), playing = halftime(48000.0f, {{"mode", 1.0}});
    Transport still;
    still.playing = false;
    still.position = 777;  // ignored while stopped
    const Render a = render(stopped, 60000, still), b = render(playing, 60000);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NEAR(stopped.tap()->meter(0), 60000.0f / 96000.0f, 1e-4f);
}

TEST(Halftime, ATempoMapPlacesTheWindows) {
    // 60 bpm by the map (the context's tempo says 120 for the step): window 1 of 4 beats starts 4 s in.
    tempo::TempoMap map;
    map.tempo = {tempo::TempoSegment{0.0, 0.0, 60.0, 60.0, INFINITY}};
    Halftime h = halftime(48000.0f, {{"length_beats", 1.0}});
    Transport t;
    t.map = &map;
    t.position = 47000;
    render(h, 500, t);
    EXPECT_EQ(h.tap()->meter(2), 0.0f);
    t.position = 48100;  // a jump to just past beat 1 by the map
    render(h, 500, t);
    EXPECT_EQ(h.tap()->meter(2), 1.0f);
}

TEST(Halftime, ThePlayedSamplesDoNotDependOnTheHostsBlockSize) {
    const dsp::ParamMap settings[] = {{},
                                      {{"mode", 1.0}, {"slice_beats", 0.125}},
                                      {{"mode", 2.0}, {"length_beats", 1.0}},
                                      {{"mode", 3.0}, {"length_beats", 0.5}, {"pattern", 170.0}, {"mix", 0.7}}};
    for (std::size_t s = 0; s < std::size(settings); ++s) {
        std::vector<Render> renders;
        for (std::size_t block : {1u, 7u, 512u, 1024u, 0u}) {
            Halftime h = halftime(44100.0f, settings[s]);
            renders.push_back(render(h, 120000, {97.0, true, 12345}, block));
        }
        for (std::size_t i = 1; i < renders.size(); ++i) {
            EXPECT_TRUE(renders[i].out == renders[0].out && renders[i].out_right == renders[0].out_right)
                << "settings " << s << ", render " << i;
        }
    }
}

TEST(Halftime, ResetClearsTheHistoryAndPlaysAllocateNothing) {
    auto p = dsp::create("halftime");
    ASSERT_NE(p, nullptr);
    p->prepare(1024, 48000.0f);
    p->set_params({{"mode", 2.0}});
    std::vector<float> l = korvane_test::noise(30000, 0.5f), r = l;
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    // After the reset the reverse's first slice reads before the clearing: it repeats the oldest valid sample,
    // the first one written.
    std::vector<float> x(100, 0.25f), xr = x;
    x[0] = xr[0] = 0.5f;
    korvane_test::AllocScope scope;
    p->process(l, r, ctx);
    p->reset();
    p->process(x, xr, ctx);
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    for (std::size_t i = 1; i < x.size(); ++i) ASSERT_EQ(x[i], 0.5f) << i;
}

}  // namespace
