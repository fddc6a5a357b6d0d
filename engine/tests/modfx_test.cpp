// The modulation clock and its three users (phaser, flanger, tremolo), measured through phases, meters and
// rendered audio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dsp/modfx/clock.h"
#include "dsp/modfx/flanger.h"
#include "dsp/modfx/phaser.h"
#include "dsp/modfx/tremolo.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "tempo/tempo_map.h"
#include "time_fx_support.h"

namespace {

using dsp::modfx::Clock;

// The phase of every frame of `total` frames, the clock called in blocks cycling through `blocks`.
std::vector<double> clock_phases(std::size_t total, std::span<const std::size_t> blocks, float free_hz, float sync,
                                 double tempo = 120.0) {
    Clock clock;
    dsp::ProcessCtx ctx;
    ctx.tempo = tempo;
    ctx.playing = true;
    std::vector<double> out;
    std::size_t at = 0, k = 0;
    while (at < total) {
        const std::size_t n = std::min(blocks[k++ % blocks.size()], total - at);
        ctx.position = at;
        const auto b = clock.block(ctx, n, 48000.0f, free_hz, sync);
        for (std::size_t i = 0; i < n; ++i) out.push_back(dsp::modfx::frac(b.phase + double(i) * b.increment));
        at += n;
    }
    return out;
}

double phase_distance(double a, double b) {
    const double d = std::abs(a - b);
    return std::min(d, 1.0 - d);
}

TEST(ModClock, SamePositionSamePhaseWhateverTheBlocks) {
    const std::vector<std::size_t> patterns[] = {{1}, {7, 64, 1000}, {4096}, {333, 1, 2, 511}};
    struct Mode {
        float free_hz, sync;
    };
    const Mode modes[] = {{0.4f, 0.0f}, {3.7f, 0.0f}, {1.0f, 0.25f}, {1.0f, 3.0f}};
    const std::size_t total = 3 * 48000;
    for (const Mode& m : modes) {
        const std::size_t one[] = {48000};
        const std::vector<double> ref = clock_phases(total, one, m.free_hz, m.sync);
        for (const auto& pattern : patterns) {
            const std::vector<double> got = clock_phases(total, pattern, m.free_hz, m.sync);
            ASSERT_EQ(got.size(), ref.size());
            double worst = 0.0;
            for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, phase_distance(got[i], ref[i]));
            EXPECT_LT(worst, 1e-9) << m.free_hz << " Hz, sync " << m.sync << ", first block " << pattern[0];
        }
        // And the phase is the song's: frame i at 120 bpm is beat i / 24000.
        if (m.sync > 0.0f) {
            for (std::size_t i : {0u, 12345u, 100000u}) {
                EXPECT_NEAR(phase_distance(ref[i], dsp::modfx::frac(double(i) / 24000.0 / m.sync)), 0.0, 1e-9);
            }
        }
    }
}

TEST(ModClock, SyncedRateFollowsTheTempo) {
    struct Case {
        float sync;
        double tempo, hz;
    };
    const Case cases[] = {
        {0.25f, 120.0, 8.0},   // sixteenths at 120 bpm
        {4.0f, 120.0, 0.5},    // one bar of 4/4
        {1.0f, 90.0, 1.5},
        {1.0f, 10.0, 1.0 / 3.0},  // below 20 bpm the clock counts 20
        {1.0f, NAN, 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        Clock clock;
        dsp::ProcessCtx ctx;
        ctx.tempo = c.tempo;
        ctx.playing = true;
        const auto b = clock.block(ctx, 256, 48000.0f, 5.0f, c.sync);
        EXPECT_NEAR(b.rate_hz, c.hz, 1e-4) << c.sync << " beats at " << c.tempo;
    }
}

TEST(ModClock, ContinuesWithoutAStep) {
    // A free rate change, a switch from synced to free, and a stop of the transport each continue from the
    // phase reached; a synced clock while stopped counts on at the tempo.
    Clock clock;
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    auto b = clock.block(ctx, 1000, 48000.0f, 2.0f, 0.0f);
    double end = dsp::modfx::frac(b.phase + 1000 * b.increment);
    b = clock.block(ctx, 1000, 48000.0f, 7.0f, 0.0f);
    EXPECT_NEAR(phase_distance(b.phase, end), 0.0, 1e-12);
    EXPECT_NEAR(b.rate_hz, 7.0f, 1e-5);

    ctx.position = 30000;
    b = clock.block(ctx, 500, 48000.0f, 7.0f, 1.0f);
    EXPECT_NEAR(phase_distance(b.phase, 30000.0 / 24000.0), 0.0, 1e-12);
    end = dsp::modfx::frac(b.phase + 500 * b.increment);
    const auto free = clock.block(ctx, 500, 48000.0f, 7.0f, 0.0f);
    EXPECT_NEAR(phase_distance(free.phase, end), 0.0, 1e-12);

    Clock stopped;
    ctx.position = 24000;  // beat 1
    b = stopped.block(ctx, 480, 48000.0f, 1.0f, 4.0f);
    ctx.playing = false;
    ctx.position = 0;  // a stopped host may report anything
    const auto on = stopped.block(ctx, 480, 48000.0f, 1.0f, 4.0f);
    EXPECT_NEAR(on.phase, (1.0 + 480.0 / 24000.0) / 4.0, 1e-12);
}

TEST(ModClock, TempoMapPlacesTheSongBeat) {
    tempo::TempoMap map;
    map.tempo = {{0, 0, 60, 60, INFINITY}};  // the map says 60 bpm; the context's tempo only sets the rate
    map.meter = {{0, 0, 4, 4}};
    Clock clock;
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    ctx.tempo_map = &map;
    ctx.position = 72000;  // 1.5 s = beat 1.5 on the map
    const auto b = clock.block(ctx, 64, 48000.0f, 1.0f, 1.0f);
    EXPECT_NEAR(b.phase, 0.5, 1e-12);
}

// Each user of the clock renders the same passage identically whatever the host's block sizes.
TEST(ModEffects, RendersMatchAcrossBlockSizes) {
    struct Case {
        const char* what;
        std::unique_ptr<dsp::Processor> (*make)();
        dsp::ParamMap params;
    };
    const Case cases[] = {
        {"phaser free", [] { return std::unique_ptr<dsp::Processor>(new dsp::modfx::Phaser); }, {{"rate_hz", 2.3}}},
        {"phaser synced", [] { return std::unique_ptr<dsp::Processor>(new dsp::modfx::Phaser); }, {{"sync", 0.5}}},
        {"flanger synced", [] { return std::unique_ptr<dsp::Processor>(new dsp::modfx::Flanger); },
         {{"sync", 1.0}, {"through_zero", 1.0}}},
        {"tremolo free", [] { return std::unique_ptr<dsp::Processor>(new dsp::modfx::Tremolo); },
         {{"rate_hz", 5.5}, {"phase", 90.0}}},
        {"tremolo synced", [] { return std::unique_ptr<dsp::Processor>(new dsp::modfx::Tremolo); },
         {{"sync", 0.25}, {"shape", 2.0}}},
    };
    const std::vector<float> in = time_fx::noise(48000, 0.5f);
    const std::size_t big[] = {1024};
    const std::size_t odd[] = {1, 17, 255, 4000, 3};
    for (const Case& c : cases) {
        std::vector<float> l1 = in, r1 = in, l2 = in, r2 = in;
        auto a = c.make();
        a->prepare(4096, 48000.0f);
        a->set_params(c.params);
        time_fx::render(*a, l1, r1, big);
        auto b = c.make();
        b->prepare(4096, 48000.0f);
        b->set_params(c.params);
        time_fx::render(*b, l2, r2, odd);
        float worst = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            worst = std::max({worst, std::abs(l1[i] - l2[i]), std::abs(r1[i] - r2[i])});
        }
        EXPECT_LT(worst, 1e-5f) << c.what;
    }
}

dsp::modfx::Phaser phaser(const dsp::ParamMap& params) {
    dsp::modfx::Phaser p;
    p.prepare(1024, 48000.0f);
    p.set_params(params);
    return p;
}

TEST(Phaser, MixEnds) {
    const std::vector<float> in = time_fx::sine(48000, 1000.0f, 0.5f);
    {
        dsp::modfx::Phaser p = phaser({{"mix", 0.0}, {"feedback", 0.9}});
        std::vector<float> l = in, r = in;
        time_fx::render(p, l, r);
        EXPECT_EQ(l, in);
        EXPECT_EQ(r, in);
    }
    {
        // All-pass only: the level stays, only the phase moves (no notches).
        dsp::modfx::Phaser p = phaser({{"mix", 1.0}, {"feedback", 0.0}, {"rate_hz", 0.1}});
        std::vector<float> l = in, r = in;
        time_fx::render(p, l, r);
        EXPECT_NEAR(time_fx::rms(std::span(l).subspan(4800)), time_fx::rms(in), 0.02);
    }
    {
        // Half and half, sweeping: the notches take level out.
        dsp::modfx::Phaser p = phaser({{"mix", 0.5}, {"feedback", 0.0}, {"depth", 1.0}, {"rate_hz", 1.0}});
        std::vector<float> l = in, r = in;
        time_fx::render(p, l, r);
        EXPECT_LT(time_fx::rms(l), 0.9 * time_fx::rms(in));
    }
}

TEST(Phaser, SpreadAndMeters) {
    const std::vector<float> in = time_fx::noise(24000, 0.5f);
    dsp::modfx::Phaser same = phaser({{"spread", 0.0}});
    std::vector<float> l = in, r = in;
    time_fx::render(same, l, r);
    EXPECT_EQ(l, r);

    dsp::modfx::Phaser wide = phaser({{"spread", 180.0}});
    l = in, r = in;
    time_fx::render(wide, l, r);
    EXPECT_NE(l, r);

    // A centre of 4 kHz swept 2.5 octaves up is held at 0.45 x rate.
    dsp::modfx::Phaser high = phaser({{"center_hz", 4000.0}, {"depth", 1.0}, {"rate_hz", 1.0}});
    float top = 0.0f;
    for (int b = 0; b < 100; ++b) {
        std::vector<float> bl(480, 0.1f), br(480, 0.1f);
        high.process(bl, br, {});
        top = std::max(top, high.tap()->meter(2));
    }
    EXPECT_FLOAT_EQ(top, 0.45f * 48000.0f);

    dsp::modfx::Phaser synced = phaser({{"sync", 0.25}});
    std::vector<float> bl(64), br(64);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    synced.process(bl, br, ctx);
    EXPECT_NEAR(synced.tap()->meter(1), 8.0f, 1e-4);
    synced.process(std::span<float>(), std::span<float>(), ctx);
    EXPECT_EQ(synced.tap()->meter(2), 0.0f);
}

dsp::modfx::Flanger flanger(const dsp::ParamMap& params, float rate = 48000.0f) {
    dsp::modfx::Flanger f;
    f.prepare(1024, rate);
    f.set_params(params);
    return f;
}

// The phaser as its design states it: the C library's sine, power of two and tangent every sample, and all
// twelve all-pass stages running whatever the count, in one block from a free clock.
struct RefPhaser {
    float rate;
    dsp::Smoother depth, feedback, center, spread, mix;
    float in[2][12] = {}, out[2][12] = {}, fb[2] = {};
    unsigned count = 6, previous = 6;
    float crossfade = 0.0f;
    bool configured = false;
    float free_hz = 0.4f;

    explicit RefPhaser(float r) : rate(r) {
        const float c = 1.0f - std::exp(-1.0f / (0.02f * r));
        for (dsp::Smoother* sm : {&depth, &feedback, &center, &spread, &mix}) sm->coefficient = c;
    }
    void set(unsigned stages, float hz, float d, float f, float centre, float spread_deg, float m) {
        if (!configured) {
            count = previous = stages;
            configured = true;
        } else if (stages != count) {
            previous = count;
            count = stages;
            crossfade = 1.0f;
        }
        free_hz = hz;
        depth.set_target(d);
        feedback.set_target(f);
        center.set_target(centre);
        spread.set_target(spread_deg / 360.0f);
        mix.set_target(m);
    }
    // Frames [from, to) of a run whose clock started at frame 0.
    void run(std::vector<float>& l, std::vector<float>& r, std::size_t from, std::size_t to) {
        constexpr float pi = std::numbers::pi_v<float>;
        const double inc = double(free_hz) / double(rate);
        float* io[2] = {l.data(), r.data()};
        for (std::size_t i = from; i < to; ++i) {
            const float d = depth.step(), fbk = feedback.step(), ce = center.step(), sp = spread.step(),
                        mx = mix.step();
            crossfade = std::max(crossfade - 1.0f / (0.01f * rate), 0.0f);
            const float p = float(dsp::modfx::frac(double(i) * inc));
            for (int c = 0; c < 2; ++c) {
                const float x = io[c][i];
                float q = p + float(c) * sp;
                q -= std::floor(q);
                const float lfo = std::sin(2.0f * pi * q - pi / 2.0f);
                const float f = std::clamp(ce * std::exp2(2.5f * d * lfo), 20.0f, 0.45f * rate);
                const float t = std::tan(pi * f / rate);
                const float a = (t - 1.0f) / (t + 1.0f);
                float u = x + fbk * fb[c];
                float outs[12];
                for (int s = 0; s < 12; ++s) {
                    const float y = a * u + in[c][s] - a * out[c][s];
                    in[c][s] = u;
                    out[c][s] = y;
                    outs[s] = y;
                    u = y;
                }
                const float wet = (1.0f - crossfade) * outs[count - 1] + crossfade * outs[previous - 1];
                fb[c] = wet;
                io[c][i] = (1.0f - mx) * x + mx * wet;
            }
        }
    }
};

// The error of `got` against `want` over [from, to), in dB of want's level.
double error_db(const std::vector<float>& got, const std::vector<float>& want, std::size_t from, std::size_t to) {
    double e = 0.0, s = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        e += double(got[i] - want[i]) * double(got[i] - want[i]);
        s += double(want[i]) * double(want[i]);
    }
    return 10.0 * std::log10(std::max(e, 1e-30) / s);
}

TEST(Phaser, SoundsAsTheStatedDesignWithinAHundredDecibels) {
    struct Case {
        const char* name;
        unsigned stages;
        float hz, depth, feedback, center, spread, mix;
        float rate;
    };
    const Case cases[] = {
        {"defaults", 6, 0.4f, 0.7f, 0.3f, 800.0f, 90.0f, 0.5f, 48000.0f},
        {"deep, negative feedback, top of the range", 12, 0.4f, 1.0f, -0.9f, 4000.0f, 180.0f, 1.0f, 48000.0f},
        {"two stages, fast, resonant", 2, 9.0f, 1.0f, 0.9f, 300.0f, 0.0f, 0.5f, 44100.0f},
        {"odd count at 96 kHz", 7, 2.0f, 0.5f, 0.6f, 1500.0f, 45.0f, 0.8f, 96000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = std::size_t(c.rate * 1.5f);
        std::vector<float> l = korvane_test::noise(n, 0.5f, 5), r = korvane_test::noise(n, 0.5f, 6);
        std::vector<float> want_l = l, want_r = r;
        dsp::modfx::Phaser ph;
        ph.prepare(512, c.rate);
        RefPhaser ref(c.rate);
        // The settings land at the start; then depth, feedback and centre move halfway through (the smoothers glide).
        const auto params = [&](float scale) {
            return dsp::ParamMap{{"stages", double(c.stages)}, {"rate_hz", double(c.hz)},
                                 {"depth", double(c.depth * scale)}, {"feedback", double(c.feedback * scale)},
                                 {"center_hz", double(c.center * scale)}, {"spread", double(c.spread)},
                                 {"mix", double(c.mix)}};
        };
        ph.set_params(params(1.0f));
        ref.set(c.stages, c.hz, c.depth, c.feedback, c.center, c.spread, c.mix);
        const std::size_t half = n / 2 / 300 * 300;  // at a block's start
        ref.run(want_l, want_r, 0, half);
        ref.set(c.stages, c.hz, c.depth * 0.5f, c.feedback * 0.5f, c.center * 0.5f, c.spread, c.mix);
        ref.run(want_l, want_r, half, n);
        for (std::size_t at = 0; at < n; at += 300) {
            if (at == half) ph.set_params(params(0.5f));
            const std::size_t m = std::min<std::size_t>(300, n - at);
            ph.process(std::span(l).subspan(at, m), std::span(r).subspan(at, m), {});
        }
        EXPECT_LT(error_db(l, want_l, 0, n), -100.0);
        EXPECT_LT(error_db(r, want_r, 0, n), -100.0);
    }
}

// Stages above the count do not run; when the count rises they start from rest and fade in, and within a fifth
// of a second the sound is that of a chain whose every stage had kept running.
TEST(Phaser, RaisedStageCountJoinsTheFullChainsSound) {
    const float rate = 48000.0f;
    const std::size_t n = 96000, change = 48000;
    std::vector<float> l = korvane_test::noise(n, 0.5f, 7), r = korvane_test::noise(n, 0.5f, 8);
    std::vector<float> want_l = l, want_r = r;
    dsp::modfx::Phaser ph;
    ph.prepare(512, rate);
    RefPhaser ref(rate);
    ph.set_params({{"stages", 2.0}, {"feedback", 0.5}});
    ref.set(2, 0.4f, 0.7f, 0.5f, 800.0f, 90.0f, 0.5f);
    ref.run(want_l, want_r, 0, change);
    ref.set(12, 0.4f, 0.7f, 0.5f, 800.0f, 90.0f, 0.5f);
    ref.run(want_l, want_r, change, n);
    for (std::size_t at = 0; at < n; at += 480) {
        if (at == change) ph.set_params({{"stages", 12.0}, {"feedback", 0.5}});
        ph.process(std::span(l).subspan(at, 480), std::span(r).subspan(at, 480), {});
    }
    EXPECT_LT(error_db(l, want_l, 0, change), -100.0);
    // During the 10 ms fade the fresh stages differ, but never by a click: no output step beyond the input's.
    float largest_step = 0.0f, input_step = 0.0f;
    const std::vector<float> in = korvane_test::noise(n, 0.5f, 7);
    for (std::size_t i = change; i < change + 960; ++i) {
        largest_step = std::max(largest_step, std::abs(l[i] - l[i - 1]));
        input_step = std::max(input_step, std::abs(in[i] - in[i - 1]));
    }
    EXPECT_LT(largest_step, 1.5f * input_step);
    EXPECT_LT(error_db(l, want_l, change + 9600, n), -100.0);
    EXPECT_LT(error_db(r, want_r, change + 9600, n), -100.0);
}

TEST(Flanger, LatencyOfTheThroughZeroMode) {
    struct Case {
        float rate;
        double through_zero;
        std::size_t latency;
    };
    const Case cases[] = {{48000.0f, 1.0, 480}, {44100.0f, 1.0, 441}, {96000.0f, 1.0, 960}, {48000.0f, 0.0, 0}};
    for (const Case& c : cases) {
        dsp::modfx::Flanger f = flanger({{"through_zero", c.through_zero}}, c.rate);
        EXPECT_EQ(f.latency(), c.latency) << c.rate;
    }
    // The dry path is delayed by exactly the reported latency.
    dsp::modfx::Flanger f = flanger({{"through_zero", 1.0}, {"mix", 0.0}});
    std::vector<float> l = time_fx::impulse(2000, 10), r = l;
    time_fx::render(f, l, r);
    EXPECT_FLOAT_EQ(l[490], 1.0f);
    EXPECT_LT(time_fx::peak(std::span(l).subspan(0, 490)), 1e-6f);
}

// Held to the latency a host compensates, the output stays exactly that late through every switch of
// through-zero, at mix 0 the input itself: held at 10 ms the plain mode is padded to it, and held at 0
// through-zero (which needs 10 ms) is not played at all, though the latency it reports asks for it. Clicks of
// random spacing, so that no other delay can pass.
TEST(Flanger, HeldToALatencyTheOutputStaysThatLateThroughEverySwitch) {
    struct Case {
        float rate;
        bool built_through_zero;  // the mode at the build, whose latency is held
    };
    const Case cases[] = {{44100.0f, false}, {44100.0f, true}, {48000.0f, false},
                          {48000.0f, true},  {96000.0f, false}, {96000.0f, true}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(int(c.rate)) + (c.built_through_zero ? " built through zero" : " built plain");
        dsp::modfx::Flanger f = flanger({{"through_zero", c.built_through_zero ? 1.0 : 0.0}, {"mix", 0.0}}, c.rate);
        const std::size_t held = f.latency();
        f.hold_latency(held);
        std::vector<float> in(std::size_t(0.3 * c.rate), 0.0f);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < in.size(); i += std::uniform_int_distribution<std::size_t>(5, 90)(rng)) {
            in[i] = i % 2 ? 0.5f : -0.5f;
        }
        std::vector<float> l = in, r = in;
        // Switched three times, each switch 0.08 s apart, in blocks of 64.
        dsp::ProcessCtx ctx;
        ctx.sample_rate = c.rate;
        bool through_zero = c.built_through_zero;
        for (std::size_t at = 0; at < in.size(); at += 64) {
            if (at > 0 && at % std::size_t(0.08 * c.rate) < 64) {
                through_zero = !through_zero;
                f.set_params({{"through_zero", through_zero ? 1.0 : 0.0}, {"mix", 0.0}});
                EXPECT_EQ(f.latency(), through_zero ? std::size_t(std::lround(0.01 * c.rate)) : 0u) << name;
                EXPECT_EQ(f.through_zero_plays(), through_zero && c.built_through_zero) << name;
            }
            const std::size_t n = std::min<std::size_t>(64, in.size() - at);
            ctx.position = at;
            f.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), ctx);
        }
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float expected = i >= held ? in[i - held] : 0.0f;
            ASSERT_NEAR(l[i], expected, 1e-4f) << name << ", frame " << i;
        }
    }
}

// Switched while it plays a tone at half mix, held at 10 ms, the flanger fades between its modes: no step at the
// switch. The fade's start bends the output by a few times what the sweep does (the wet's read starts to move, a
// kink of -50 dB re the tone, as unheld); a jump between the paths would bend it by a good part of the tone.
TEST(Flanger, HeldAt10MsASwitchFadesWithoutAClick) {
    for (const double to : {0.0, 1.0}) {
        const double from = 1.0 - to;
        dsp::modfx::Flanger f = flanger({{"through_zero", 1.0}, {"mix", 0.5}, {"depth", 0.3}});
        f.hold_latency(f.latency());
        if (from == 0.0) f.set_params({{"through_zero", 0.0}, {"mix", 0.5}, {"depth", 0.3}});
        std::vector<float> l = time_fx::sine(48000, 220.0f, 0.5f), r = l;
        dsp::ProcessCtx ctx;
        for (std::size_t at = 0; at < l.size(); at += 64) {
            if (at == 24000) f.set_params({{"through_zero", to}, {"mix", 0.5}, {"depth", 0.3}});
            ctx.position = at;
            f.process(std::span(l).subspan(at, 64), std::span(r).subspan(at, 64), ctx);
        }
        const float steady = std::max(korvane_test::largest_bend(l, 4800, 24000), korvane_test::largest_bend(l, 28800, 48000));
        const float at_switch = korvane_test::largest_bend(l, 24000, 28800);
        EXPECT_GT(steady, 0.0f);
        EXPECT_LT(at_switch, 0.005f) << "through_zero " << from << " -> " << to << " (steady " << steady << ")";
    }
}

TEST(Flanger, ThroughZeroCancels) {
    const std::vector<float> in = time_fx::noise(48000, 0.5f);
    struct Case {
        const char* what;
        dsp::ParamMap params;
        float max_after_fill;  // peak once the line holds 10 ms of input
        float min_after_fill;
    };
    const Case cases[] = {
        // The wet sits at 10 ms, the dry too, and the wet is inverted: silence for any input.
        {"through zero, no sweep", {{"through_zero", 1.0}, {"depth", 0.0}, {"feedback", 0.0}}, 1e-6f, 0.0f},
        // The same delays without the inversion add up.
        {"normal, 10 ms", {{"delay_ms", 10.0}, {"depth", 0.0}, {"feedback", 0.0}}, 1.0f, 0.3f},
    };
    for (const Case& c : cases) {
        dsp::modfx::Flanger f = flanger(c.params);
        std::vector<float> l = in, r = in;
        time_fx::render(f, l, r);
        const float p = time_fx::peak(std::span(l).subspan(500));
        EXPECT_LE(p, c.max_after_fill) << c.what;
        EXPECT_GE(p, c.min_after_fill) << c.what;
    }
    // Swept through zero, the output dips to silence where the wet delay crosses 10 ms: a sine's short-time
    // level falls far below its mean somewhere in the cycle.
    dsp::modfx::Flanger f = flanger({{"through_zero", 1.0}, {"feedback", 0.0}, {"rate_hz", 0.5}, {"depth", 1.0}});
    std::vector<float> l = time_fx::sine(96000, 300.0f, 0.5f), r = l;
    time_fx::render(f, l, r);
    double lowest = 1.0;
    for (std::size_t at = 4800; at + 480 <= l.size(); at += 480) {
        lowest = std::min(lowest, time_fx::rms(std::span(l).subspan(at, 480)));
    }
    EXPECT_LT(lowest, 0.02);
}

TEST(Flanger, StaticCombAndFloor) {
    struct Case {
        double delay_ms, depth;
        std::size_t echo_at;
    };
    const Case cases[] = {
        {1.0, 0.0, 48},   // depth 0: the full delay
        {2.0, 0.5, 96},   // the LFO starts at -1: the longest delay of the sweep
    };
    for (const Case& c : cases) {
        dsp::modfx::Flanger f = flanger({{"delay_ms", c.delay_ms}, {"depth", c.depth}, {"feedback", 0.0},
                                         {"rate_hz", 0.02}});
        std::vector<float> l = time_fx::impulse(200), r = l;
        time_fx::render(f, l, r, 200);
        EXPECT_FLOAT_EQ(l[0], 0.5f);
        EXPECT_NEAR(l[c.echo_at], 0.5f, 0.01f) << c.delay_ms;
    }
    // 0.1 ms swept fully down (half a 10 Hz cycle) floors at 0.02 ms, 0.96 samples.
    dsp::modfx::Flanger f = flanger({{"delay_ms", 0.1}, {"depth", 1.0}, {"feedback", 0.0}, {"rate_hz", 10.0}});
    std::vector<float> l(2401, 0.0f), r(2401, 0.0f);
    f.process(l, r, {});
    EXPECT_NEAR(f.tap()->meter(2), 0.02f, 1e-5f);
}

TEST(Flanger, ExtremeFeedbackStaysBounded) {
    for (double fb : {-0.95, 0.95}) {
        dsp::modfx::Flanger f = flanger({{"feedback", fb}, {"delay_ms", 0.5}, {"depth", 0.5}, {"rate_hz", 3.0}});
        std::vector<float> l = time_fx::noise(5 * 48000, 0.5f), r = l;
        time_fx::render(f, l, r);
        EXPECT_LT(time_fx::peak(l), 20.0f) << fb;
        EXPECT_GT(time_fx::peak(l), 0.5f) << fb;
    }
}

dsp::modfx::Tremolo tremolo(const dsp::ParamMap& params) {
    dsp::modfx::Tremolo t;
    t.prepare(1024, 48000.0f);
    t.set_params(params);
    return t;
}

TEST(Tremolo, ShapeAtAQuarterCycle) {
    struct Case {
        double shape;
        float gain;  // depth 1 at a quarter cycle
    };
    const Case cases[] = {
        {0.0, 0.5f}, {1.0, 0.5f}, {2.0, 1.0f}, {3.0, 0.75f},
        {2.5, 0.75f},  // rounds to the saw
        {7.0, 0.75f},  // held at the saw
        {-1.0, 0.5f},  // below the first counts as the sine
    };
    for (const Case& c : cases) {
        dsp::modfx::Tremolo t = tremolo({{"shape", c.shape}, {"depth", 1.0}, {"rate_hz", 1.0}, {"smooth_ms", 0.0}});
        std::vector<float> l(12001, 1.0f), r(12001, 1.0f);
        time_fx::render(t, l, r, 12001);
        EXPECT_NEAR(l[12000], c.gain, 0.002f) << c.shape;
    }
}

TEST(Tremolo, AutoPanAndPassThrough) {
    // 180 degrees: the two gains always add to 2 - depth.
    dsp::modfx::Tremolo pan = tremolo({{"phase", 180.0}, {"depth", 0.8}, {"smooth_ms", 0.0}});
    std::vector<float> l(48000, 1.0f), r(48000, 1.0f);
    time_fx::render(pan, l, r);
    float worst = 0.0f, dip = 1.0f;
    for (std::size_t i = 100; i < l.size(); ++i) {
        worst = std::max(worst, std::abs(l[i] + r[i] - 1.2f));
        dip = std::min(dip, l[i]);
    }
    EXPECT_LT(worst, 2e-3f);
    EXPECT_NEAR(dip, 0.2f, 2e-3f);

    for (const dsp::ParamMap& p : {dsp::ParamMap{{"depth", 0.0}}, dsp::ParamMap{{"mix", 0.0}}}) {
        dsp::modfx::Tremolo t = tremolo(p);
        const std::vector<float> in = time_fx::noise(4800, 0.5f);
        std::vector<float> a = in, b = in;
        time_fx::render(t, a, b);
        EXPECT_EQ(a, in);
    }
}

TEST(Tremolo, SquareSilencesHalfTheCycle) {
    dsp::modfx::Tremolo t = tremolo({{"shape", 2.0}, {"depth", 1.0}, {"sync", 0.25}});
    std::vector<float> l(48000, 1.0f), r(48000, 1.0f);
    time_fx::render(t, l, r);  // 8 cycles a second at 120 bpm: 6000 frames each
    std::size_t quiet = 0;
    for (std::size_t i = 6000; i < 12000; ++i) quiet += l[i] < 0.01f;
    // The 2 ms gain smoother takes 2 ms x ln 100 to fall under 1 %.
    EXPECT_NEAR(double(quiet), 3000.0 - 96.0 * std::log(100.0), 20.0);
    EXPECT_NEAR(t.tap()->meter(1), 8.0f, 1e-4f);
}

TEST(ModEffects, NothingAllocatesWhileProcessing) {
    dsp::modfx::Phaser p;
    dsp::modfx::Flanger f;
    dsp::modfx::Tremolo t;
    const dsp::ParamMap none, changed{{"sync", 1.0}, {"stages", 9.0}, {"through_zero", 1.0}};
    for (dsp::Processor* x : std::initializer_list<dsp::Processor*>{&p, &f, &t}) {
        x->prepare(512, 48000.0f);
        x->set_params(none);
        std::vector<float> l = time_fx::noise(512, 0.3f), r = l;
        korvane_test::AllocScope scope;
        x->set_params(changed);
        x->process(l, r, {});
        x->reset();
        x->process(l, r, {});
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
    }
}

}  // namespace
