// The delay measured through impulses: where the repeats land for free and synced times, swing, heads and
// ping-pong; how time changes move (crossfade or glide); ducking and width of the repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "dsp/echo/echo.h"
#include "support/alloc_count.h"
#include "time_fx_support.h"

namespace {

using dsp::echo::Echo;

Echo echo(const dsp::ParamMap& params) {
    Echo e;
    e.prepare(1024, 48000.0f);
    e.set_params(params);
    return e;
}

// Wet only, loop filters wide open.
dsp::ParamMap open_loop(dsp::ParamMap p) {
    p.emplace("mix", 1.0);
    p.emplace("low_cut", 20.0);
    p.emplace("high_cut", 20000.0);
    p.emplace("feedback", 0.0);
    return p;
}

TEST(Echo, TimesFreeAndSynced) {
    struct Case {
        dsp::ParamMap params;
        double tempo;
        double samples;
    };
    const Case cases[] = {
        {{}, 120.0, 16800.0},                                    // 350 ms
        {{{"sync", 1.0}}, 120.0, 24000.0},                       // a quarter at 120 bpm: 0.5 s
        {{{"sync", 0.75}}, 120.0, 18000.0},                      // dotted eighth
        {{{"sync", 1.0 / 3.0}}, 120.0, 8000.0},                  // eighth triplet
        {{{"sync", 0.25}, {"time_ms", 900.0}}, 140.0, 48000.0 * 60.0 / 140.0 / 4.0},
        {{{"sync", 4.0}}, 60.0, (4.5 * 48000.0 - 2.0) / 1.5},   // 4 s, held to the line with room for swing
        {{{"sync", 4.0}, {"style", 3.0}}, 60.0, (4.5 * 48000.0 - 2.0) / 3.0},  // three heads
        {{{"time_ms", 0.0}}, 120.0, 1.0},
    };
    for (const Case& c : cases) {
        Echo e = echo(open_loop(c.params));
        std::vector<float> l(256), r(256);
        time_fx::Transport t;
        t.tempo = c.tempo;
        time_fx::render(e, l, r, 256, t);
        EXPECT_NEAR(e.delay_samples(), c.samples, 0.05) << c.samples;
        EXPECT_NEAR(e.tap()->meter(0), c.samples / 48000.0, 1e-6) << c.samples;
    }
    // And the repeat is there: an impulse comes back one delay later, whole.
    Echo e = echo(open_loop({{"sync", 1.0}}));
    std::vector<float> l = time_fx::impulse(24100), r = l;
    time_fx::render(e, l, r, 512);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_FLOAT_EQ(l[24000], 1.0f);
    EXPECT_FLOAT_EQ(r[24000], 1.0f);
}

// A time between two samples: the first repeat of an impulse lies across the two samples around it, weighted
// by how near each is (1 - f on the earlier, f on the later), and nowhere else.
TEST(Echo, FractionalTimesLandBetweenSamples) {
    const double delays[] = {480.25, 480.7, 7200.9, 96.5};  // in samples at 48 kHz
    for (double d : delays) {
        Echo e = echo(open_loop({{"time_ms", d / 48.0}}));
        std::vector<float> l = time_fx::impulse(std::size_t(d) + 64), r = l;
        time_fx::render(e, l, r, 256);
        ASSERT_NEAR(e.delay_samples(), d, 1e-3) << d;
        const auto whole = std::size_t(std::floor(d));
        const float f = float(d - std::floor(d));
        EXPECT_NEAR(l[whole], 1.0f - f, 2e-3f) << d;
        EXPECT_NEAR(l[whole + 1], f, 2e-3f) << d;
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i == whole || i == whole + 1) continue;
            ASSERT_EQ(l[i], 0.0f) << d << " at " << i;
        }
    }
}

// The frames of the first repeats of an impulse (the largest peaks, in time order).
std::vector<std::size_t> repeats(const std::vector<float>& v, float above) {
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (std::abs(v[i]) > above && std::abs(v[i]) >= std::abs(v[i - 1]) && std::abs(v[i]) >= std::abs(v[i + 1])) {
            at.push_back(i);
        }
    }
    return at;
}

TEST(Echo, RepeatPatterns) {
    struct Case {
        const char* what;
        dsp::ParamMap params;
        std::vector<std::size_t> left, right;
    };
    const std::size_t d = 4800;  // 100 ms
    const Case cases[] = {
        {"digital", {{"time_ms", 100.0}, {"feedback", 0.5}}, {d, 2 * d, 3 * d, 4 * d}, {d, 2 * d, 3 * d, 4 * d}},
        // Triplet swing: every second repeat laid back.
        {"feel 33", {{"time_ms", 100.0}, {"feedback", 0.5}, {"feel", 33.0}},
         {6384, 2 * d, 6384 + 2 * d, 4 * d}, {6384, 2 * d, 6384 + 2 * d, 4 * d}},
        // A mono input bounces: left first, then right, alternating.
        {"ping-pong", {{"time_ms", 100.0}, {"feedback", 0.5}, {"style", 4.0}}, {d, 3 * d}, {2 * d, 4 * d}},
        {"ping-pong switch", {{"time_ms", 100.0}, {"feedback", 0.5}, {"ping_pong", 1.0}}, {d, 3 * d}, {2 * d, 4 * d}},
        // Heads 2 and 3, fed back from the third.
        {"space echo 2+3", {{"time_ms", 100.0}, {"style", 3.0}, {"heads", 4.0}}, {2 * d, 3 * d}, {2 * d, 3 * d}},
        // The switch has no effect in space echo.
        {"space echo, ping-pong on", {{"time_ms", 100.0}, {"style", 3.0}, {"heads", 4.0}, {"ping_pong", 1.0}},
         {2 * d, 3 * d}, {2 * d, 3 * d}},
    };
    for (const Case& c : cases) {
        Echo e = echo(open_loop(c.params));
        std::vector<float> l = time_fx::impulse(4 * d + 200), r = l;
        time_fx::render(e, l, r, 1000);
        // Repeats after the first have passed the loop filters, whose low-pass lags by about a sample.
        for (const auto& [got, want] : {std::pair{repeats(l, 0.05f), c.left}, std::pair{repeats(r, 0.05f), c.right}}) {
            ASSERT_EQ(got.size(), want.size()) << c.what;
            for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(double(got[i]), double(want[i]), 1.0) << c.what;
            EXPECT_EQ(got[0], want[0]) << c.what;
        }
    }
    // Heads scale by 1 / sqrt(heads played); the first repeat passes no filter.
    Echo e = echo(open_loop({{"time_ms", 100.0}, {"style", 3.0}, {"heads", 4.0}}));
    std::vector<float> l = time_fx::impulse(3 * d + 10), r = l;
    time_fx::render(e, l, r, 1000);
    EXPECT_NEAR(l[2 * d], 1.0f / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(l[3 * d], 1.0f / std::sqrt(2.0f), 1e-6f);
}

// Every style that keeps two lines per side keeps the sides apart: a different impulse on each side (the left at
// frame 0, the right at half its level 1000 frames later) comes back on its own side only, each side exactly as
// it is with the other side silent. Ping-pong, which bounces the input between the sides, is the exception.
TEST(Echo, EveryStyleKeepsTheSidesApart) {
    const std::size_t d = 4800, n = 4 * d + 2000;
    const struct Case {
        const char* what;
        dsp::ParamMap params;
    } cases[] = {
        {"digital", {{"style", 0.0}}},
        {"tape", {{"style", 1.0}, {"saturation", 0.5}, {"wobble", 0.5}}},
        {"analog", {{"style", 2.0}, {"saturation", 0.5}}},
        {"space echo", {{"style", 3.0}}},
        {"space echo 2+3", {{"style", 3.0}, {"heads", 4.0}}},
        {"space echo, every head", {{"style", 3.0}, {"heads", 6.0}}},
        {"space echo, ping-pong switch on", {{"style", 3.0}, {"ping_pong", 1.0}}},
        {"digital, swung", {{"style", 0.0}, {"feel", 33.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dsp::ParamMap p = c.params;
        p.emplace("time_ms", 100.0);
        p.emplace("feedback", 0.5);
        const std::vector<float> left_in = time_fx::impulse(n);
        std::vector<float> right_in = time_fx::impulse(n, 1000);
        right_in[1000] = 0.5f;
        const std::vector<float> silence(n, 0.0f);
        const auto played = [&](const std::vector<float>& l_in, const std::vector<float>& r_in) {
            Echo e = echo(open_loop(p));
            std::vector<float> l = l_in, r = r_in;
            time_fx::render(e, l, r, 512);
            return std::pair{l, r};
        };
        const auto [both_l, both_r] = played(left_in, right_in);
        const auto [left_l, left_r] = played(left_in, silence);
        const auto [right_l, right_r] = played(silence, right_in);
        // Each source echoes on its own side...
        EXPECT_GT(time_fx::peak(std::span(left_l).subspan(d - 10)), 0.1f);
        EXPECT_GT(time_fx::peak(std::span(right_r).subspan(1000 + d - 10)), 0.05f);
        // ...and never on the other.
        EXPECT_EQ(time_fx::peak(left_r), 0.0f);
        EXPECT_EQ(time_fx::peak(right_l), 0.0f);
        // Played together, each side is what its own source gives alone.
        float off_l = 0.0f, off_r = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            off_l = std::max(off_l, std::abs(both_l[i] - left_l[i]));
            off_r = std::max(off_r, std::abs(both_r[i] - right_r[i]));
        }
        EXPECT_LT(off_l, 1e-6f);
        EXPECT_LT(off_r, 1e-6f);
    }
}

TEST(Echo, TimeChangesCrossfadeOrGlide) {
    struct Case {
        double style, to_ms;
        float after_one_block;  // seconds of delay 480 frames after the change
    };
    const float glided = 0.35f + 0.15f * (1.0f - std::exp(-24.0f * 0.01f));
    const Case cases[] = {
        {0.0, 500.0, 0.5f},     // digital: the new time at once, crossfaded
        {0.0, 360.0, 0.35f + 0.01f * (1.0f - std::exp(-24.0f * 0.01f))},  // under 4 %: glides
        {1.0, 500.0, glided},   // tape: glides, bending the pitch
        {4.0, 500.0, 0.5f},     // ping-pong: as digital
    };
    for (const Case& c : cases) {
        // A quiet level in first, so the lines hold sound when the time changes.
        Echo e = echo({{"style", c.style}});
        std::vector<float> l(4800, 0.01f), r(4800, 0.01f);
        time_fx::render(e, l, r, 480);
        e.set_params({{"style", c.style}, {"time_ms", c.to_ms}});
        std::vector<float> a(480), b(480);
        e.process(a, b, {});
        EXPECT_NEAR(e.tap()->meter(0), c.after_one_block, 2e-4f) << c.style << " to " << c.to_ms;
        // Fed only zeros, it holds nothing: a new time is taken at once, as if set before it played.
        Echo quiet = echo({{"style", c.style}});
        std::vector<float> zl(4800), zr(4800);
        time_fx::render(quiet, zl, zr, 480);
        ASSERT_TRUE(quiet.holds_nothing());
        quiet.set_params({{"style", c.style}, {"time_ms", c.to_ms}});
        std::vector<float> qa(480), qb(480);
        quiet.process(qa, qb, {});
        EXPECT_NEAR(quiet.tap()->meter(0), float(c.to_ms) / 1000.0f, 2e-4f) << c.style << " to " << c.to_ms;
    }
    // After reset the next block starts at its target, with no glide.
    Echo tape = echo({{"style", 1.0}});
    std::vector<float> l(4800), r(4800);
    time_fx::render(tape, l, r, 480);
    tape.set_params({{"style", 1.0}, {"time_ms", 500.0}});
    tape.reset();
    std::vector<float> a(1), b(1);
    tape.process(a, b, {});
    EXPECT_FLOAT_EQ(tape.delay_samples(), 24000.0f);
}

TEST(Echo, DuckingTurnsTheRepeatsDown) {
    const std::vector<float> tone = time_fx::sine(48000, 440.0f, 0.1f);  // -20 dBFS
    auto wet_level = [&](double duck) {
        Echo e = echo({{"duck", duck}, {"mix", 1.0}, {"feedback", 0.5}, {"time_ms", 100.0}});
        std::vector<float> l = tone, r = tone;
        time_fx::render(e, l, r);
        return std::pair{time_fx::rms(std::span(l).subspan(24000)), e.tap()->meter(1)};
    };
    const auto [plain, none] = wet_level(0.0);
    const auto [ducked, reduction] = wet_level(1.0);
    EXPECT_EQ(none, 0.0f);
    EXPECT_NEAR(reduction, 24.0f, 0.5f);
    EXPECT_NEAR(20.0 * std::log10(ducked / plain), -24.0, 1.0);

    // The repeats come back once the dry signal stops.
    Echo e = echo({{"duck", 1.0}, {"mix", 1.0}, {"feedback", 0.9}, {"time_ms", 100.0}});
    std::vector<float> l = tone, r = tone;
    time_fx::render(e, l, r);
    std::vector<float> z(96000, 0.0f), z2(96000, 0.0f);
    time_fx::render(e, z, z2);
    EXPECT_LT(e.tap()->meter(1), 0.05f);
    EXPECT_GT(time_fx::rms(std::span(z).subspan(88000)), 0.01);
}

TEST(Echo, WidthOfTheRepeats) {
    const std::vector<float> left_only = time_fx::impulse(5000);
    const std::vector<float> silence(5000, 0.0f);
    struct Case {
        double width;
        float left, right;  // the first repeat of a left-only impulse
    };
    const Case cases[] = {{1.0, 1.0f, 0.0f}, {0.0, 0.5f, 0.5f}, {2.0, 1.5f, -0.5f}};
    for (const Case& c : cases) {
        Echo e = echo(open_loop({{"time_ms", 100.0}, {"width", c.width}}));
        std::vector<float> l = left_only, r = silence;
        time_fx::render(e, l, r);
        EXPECT_NEAR(l[4800], c.left, 1e-6f) << c.width;
        EXPECT_NEAR(r[4800], c.right, 1e-6f) << c.width;
    }
}

TEST(Echo, LoudLoopsStayBoundedWithoutAllocating) {
    for (double style : {0.0, 1.0, 2.0, 3.0, 4.0}) {
        Echo e = echo({{"style", style}, {"feedback", 0.95}, {"saturation", 1.0}, {"wobble", 1.0},
                       {"time_ms", 30.0}, {"low_cut", 20.0}, {"high_cut", 20000.0}});
        std::vector<float> l = time_fx::noise(10 * 48000, 0.9f), r = l;
        korvane_test::AllocScope scope;
        time_fx::render(e, l, r, 777);
        e.reset();
        EXPECT_EQ(scope.count(), 0u) << style;
        EXPECT_LT(time_fx::peak(l), 10.0f) << style;
        EXPECT_TRUE(std::isfinite(time_fx::rms(l))) << style;
    }
}

// The loop's low cut holds back what it should at every rate: a 20 or 60 Hz corner is too low against 705.6 and
// 768 kHz for 32-bit coefficients and runs in 64 bits there (checked at 768 kHz). Held long enough, a DC step's repeats die in the
// loop, so the wet settles at the input's own level (its first pass, read before the filters), and a 10 Hz tone's
// repeats come back small: as at 48 kHz, never built up towards 1 / (1 - feedback) (20 times for DC).
TEST(Echo, TheLowCutHoldsBackLowRepeatsAtEveryRate) {
    struct Case {
        float low_cut, hz;  // hz 0: a DC step
    };
    for (const Case c : {Case{20.0f, 0.0f}, Case{20.0f, 10.0f}, Case{60.0f, 0.0f}}) {
        float at_48k = 0.0f;
        for (const float rate : {48000.0f, 768000.0f}) {
            Echo e;
            e.prepare(1024, rate);
            e.set_params({{"time_ms", 5.0}, {"feedback", 0.95}, {"low_cut", c.low_cut}, {"high_cut", 20000.0},
                          {"mix", 1.0}});
            const auto n = std::size_t(0.7f * rate);
            std::vector<float> l = c.hz > 0.0f ? time_fx::sine(n, c.hz, 0.5f, rate) : std::vector<float>(n, 0.5f);
            std::vector<float> r = l;
            time_fx::Transport t;
            t.rate = rate;
            time_fx::render(e, l, r, 512, t);
            // The last 0.2 s: two of the tone's periods, after the loop has settled.
            const float settled = time_fx::peak(std::span<const float>(l).last(std::size_t(0.2f * rate)));
            const auto at = std::to_string(int(c.low_cut)) + " Hz cut, " + std::to_string(int(c.hz)) + " Hz in, at " +
                            std::to_string(int(rate)) + " Hz";
            EXPECT_LT(settled, 0.75f) << at;
            if (rate == 48000.0f) {
                at_48k = settled;
            } else {
                EXPECT_NEAR(settled, at_48k, 0.05f * at_48k) << at;
            }
        }
    }
}

TEST(Echo, UnpreparedPassesTheAudio) {
    Echo e;
    e.set_params({});
    const std::vector<float> in = time_fx::noise(256, 0.5f);
    std::vector<float> l = in, r = in;
    e.process(l, r, {});
    EXPECT_EQ(l, in);
}

}  // namespace
