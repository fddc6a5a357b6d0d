// The algorithmic reverb measured through its impulse responses and meters: decay times of every algorithm,
// algorithm selection and switching, pre-delay, ducking and a bounded tail at the most extreme settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/builtin/reverb.h"
#include "dsp/space/reverb.h"
#include "support/alloc_count.h"
#include "time_fx_support.h"

namespace {

using dsp::space::Reverb;

Reverb reverb(const dsp::ParamMap& params) {
    Reverb r;
    r.prepare(1024, 48000.0f);
    r.set_params(params);
    return r;
}

// Wet only, undamped, full band, no reflections: what is left is the network's own decay.
dsp::ParamMap tail_only(double algo, double decay_s) {
    return {{"algo", algo},     {"decay_s", decay_s}, {"mix", 1.0},   {"damping", 0.0},
            {"low_cut", 20.0},  {"early", 0.0},       {"predelay_ms", 0.0}};
}

class ReverbAlgo : public ::testing::TestWithParam<double> {};

// Read in the 500 Hz octave (as the classic meter reports it) and in the 2 kHz octave, where the network's
// interpolated line reads lose the most per pass over a long tail. Classic has no decay_s: its size sets the
// decay, read at 500 Hz.
TEST_P(ReverbAlgo, DecaysInItsTime) {
    const double algo = GetParam();
    struct Case {
        double decay_s, size, expected;
    };
    std::vector<Case> cases;
    if (algo == 0.0) {
        for (double size : {0.3, 0.6, 0.9}) {
            cases.push_back({1.0, size, dsp::builtin::reverb_rt60(float(size), 0.0f, 48000.0f, 500.0f)});
        }
    } else {
        for (double decay : {0.5, 2.0, 10.0}) cases.push_back({decay, 0.6, decay});
    }
    for (const Case& c : cases) {
        dsp::ParamMap p = tail_only(algo, c.decay_s);
        p["size"] = c.size;
        Reverb r = reverb(p);
        // Long enough for the energy to fall well past -35 dB.
        std::vector<float> l = time_fx::impulse(std::size_t(48000 * (0.8 * c.expected + 0.4))), rr = l;
        time_fx::render(r, l, rr, 1024);
        for (const auto& [side, ir] : {std::pair{"left", &l}, std::pair{"right", &rr}}) {
            for (float band : {500.0f, 2000.0f}) {
                if (algo == 0.0 && band != 500.0f) continue;
                const double rt = time_fx::rt60_of(time_fx::octave_band(*ir, band, 48000.0f), 48000.0f);
                EXPECT_NEAR(rt, c.expected, 0.1 * c.expected) << "algo " << algo << ", decay_s " << c.decay_s
                                                              << ", size " << c.size << ", " << side << ", "
                                                              << band << " Hz";
            }
        }
        if (algo == 0.0) EXPECT_NEAR(r.tap()->meter(3), c.expected, 1e-4);
        else EXPECT_EQ(r.tap()->meter(3), float(c.decay_s));
    }
}

// Damping makes the highs die sooner than the lows, more the higher it is, in every algorithm and on both sides:
// decay times read in three octaves (500 Hz, 2 kHz, 4 kHz) at damping 0, 0.5 and 1. The classic network's times
// are its comb formula's at each octave.
TEST_P(ReverbAlgo, DampingShortensTheHighsMoreThanTheLows) {
    const double algo = GetParam();
    constexpr float kBands[] = {500.0f, 2000.0f, 4000.0f};
    constexpr double kDampings[] = {0.0, 0.5, 1.0};
    // rt[damping][side][band]
    double rt[3][2][3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
        dsp::ParamMap p = tail_only(algo, 2.0);
        p["size"] = 0.6;
        p["damping"] = kDampings[k];
        Reverb r = reverb(p);
        const double longest = algo == 0.0 ? dsp::builtin::reverb_rt60(0.6f, 0.0f, 48000.0f, 500.0f) : 2.0;
        std::vector<float> l = time_fx::impulse(std::size_t(48000 * (0.8 * longest + 0.4))), rr = l;
        time_fx::render(r, l, rr, 1024);
        for (std::size_t s = 0; s < 2; ++s) {
            for (std::size_t b = 0; b < 3; ++b) {
                rt[k][s][b] = time_fx::rt60_of(time_fx::octave_band(s == 0 ? l : rr, kBands[b], 48000.0f), 48000.0f);
            }
        }
    }
    for (std::size_t s = 0; s < 2; ++s) {
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "algo " << algo << ", damping " << kDampings[k]
                                            << (s == 0 ? ", left" : ", right"));
            for (std::size_t b = 0; b < 3; ++b) {
                if (algo == 0.0) {
                    const double want = dsp::builtin::reverb_rt60(0.6f, float(kDampings[k]), 48000.0f, kBands[b]);
                    // An octave band also holds the slower decay below its centre: read 4 kHz within a fifth.
                    EXPECT_NEAR(rt[k][s][b], want, (b == 2 ? 0.2 : 0.1) * want) << kBands[b] << " Hz";
                }
            }
            // Higher octaves die sooner (or as soon, undamped).
            EXPECT_LE(rt[k][s][1], rt[k][s][0] * 1.05);
            EXPECT_LE(rt[k][s][2], rt[k][s][1] * 1.05);
            if (k == 0) continue;
            // More damping: every octave above the lowest shorter than at the damping below, and the 4 kHz octave
            // losing more of its time than the 500 Hz one.
            for (std::size_t b = 1; b < 3; ++b) EXPECT_LT(rt[k][s][b], 0.95 * rt[k - 1][s][b]) << kBands[b] << " Hz";
            EXPECT_LT(rt[k][s][2] / rt[k - 1][s][2], rt[k][s][0] / rt[k - 1][s][0]);
        }
    }
}

TEST(Reverb, AlgorithmSelection) {
    struct Case {
        dsp::ParamMap params;
        unsigned algo;
    };
    const Case cases[] = {
        {{}, 1},  // a map without algo reads the row's plate
        {{{"mix", 0.5}}, 1},
        {{{"algo", 3.0}}, 3},
        {{{"algo", 2.5}}, 3},  // halves away from zero
        {{{"algo", 9.0}}, 5},
        {{{"algo", -2.0}}, 0},
    };
    EXPECT_EQ(Reverb().active_algorithm(), 1u);  // a fresh processor plays the plate
    for (const Case& c : cases) {
        Reverb r = reverb(c.params);
        EXPECT_EQ(r.active_algorithm(), c.algo);
        std::vector<float> l(64), rr(64);
        r.process(l, rr, {});
        EXPECT_EQ(r.tap()->meter(2), float(c.algo));
    }
}

TEST(Reverb, AlgorithmSwitchFadesThroughSilence) {
    Reverb r = reverb({{"algo", 2.0}, {"mix", 1.0}});
    std::vector<float> l = time_fx::noise(48000, 0.5f), rr = l;
    time_fx::render(r, l, rr);
    const float before = time_fx::peak(std::span(l).subspan(40000));
    ASSERT_GT(before, 0.01f);

    const dsp::ParamMap room{{"algo", 3.0}, {"mix", 1.0}};
    r.set_params(room);
    const std::vector<float> more = time_fx::noise(4800, 0.5f, 7);
    std::vector<float> out;
    std::size_t switched_at = 0;
    for (std::size_t i = 0; i < more.size(); ++i) {
        float a = more[i], b = more[i];
        r.process(std::span(&a, 1), std::span(&b, 1), {});
        out.push_back(a);
        if (switched_at == 0 && r.active_algorithm() == 3) switched_at = i;
    }
    // 15 ms out, the old tail gone, 15 ms back in.
    EXPECT_NEAR(double(switched_at), 720.0, 2.0);
    EXPECT_EQ(out[switched_at], 0.0f);
    EXPECT_LT(time_fx::peak(std::span(out).subspan(switched_at - 20, 40)), 0.05f * before);
    EXPECT_GT(time_fx::peak(std::span(out).subspan(0, 100)), 0.2f * before);  // still the old one, fading
    EXPECT_EQ(r.tap()->meter(2), 3.0f);
    // The dry path is untouched by the switch: at mix 0 the output is the input.
    Reverb dry = reverb({{"algo", 2.0}, {"mix", 0.0}});
    std::vector<float> a = more, b = more;
    time_fx::render(dry, a, b);
    dry.set_params({{"algo", 4.0}, {"mix", 0.0}});
    a = more, b = more;
    time_fx::render(dry, a, b);
    EXPECT_EQ(a, more);
}

// The first sound of the classic network comes after the pre-delay and its shortest comb (1214 samples).
TEST(Reverb, PredelayInMillisecondsOrBeats) {
    struct Case {
        dsp::ParamMap params;
        double tempo;
        std::size_t predelay;
    };
    const Case cases[] = {
        {{{"predelay_ms", 50.0}}, 120.0, 2400},
        {{{"predelay_ms", 50.0}, {"predelay_sync", 0.25}}, 120.0, 6000},  // a sixteenth at 120 bpm: 125 ms
        {{{"predelay_sync", 1.0}}, 20.0, 73920},                           // 3 s held at 0.7 x 2.2 s
        {{{"predelay_ms", 0.0}}, 120.0, 1},
    };
    for (const Case& c : cases) {
        dsp::ParamMap p = c.params;
        p["algo"] = 0.0;
        p["mix"] = 1.0;
        Reverb r = reverb(p);
        std::vector<float> l = time_fx::impulse(c.predelay + 1400), rr = l;
        time_fx::Transport t;
        t.tempo = c.tempo;
        time_fx::render(r, l, rr, 1024, t);
        std::size_t first = 0;
        while (first < l.size() && l[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.predelay + 1214) << c.predelay;
    }
}

TEST(Reverb, DuckingFollowsTheDrySignal) {
    Reverb r = reverb({{"algo", 2.0}, {"duck", 1.0}, {"mix", 0.5}});
    std::vector<float> l = time_fx::sine(9600, 440.0f, 0.1f), rr = l;  // -20 dBFS
    time_fx::render(r, l, rr);
    EXPECT_NEAR(r.tap()->meter(0), 24.0f, 0.5f);
    // Within about 8 ms of the onset the reduction is most of the way there.
    Reverb fresh = reverb({{"algo", 2.0}, {"duck", 1.0}, {"mix", 0.5}});
    std::vector<float> a = time_fx::sine(480, 440.0f, 0.1f), b = a;
    time_fx::render(fresh, a, b);
    EXPECT_GT(fresh.tap()->meter(0), 24.0f * 0.5f);
    // Two seconds of silence release it.
    std::vector<float> z(96000, 0.0f), z2(96000, 0.0f);
    time_fx::render(r, z, z2);
    EXPECT_LT(r.tap()->meter(0), 0.1f);

    Reverb none = reverb({{"algo", 2.0}, {"duck", 0.0}});
    l = time_fx::sine(9600, 440.0f, 0.5f), rr = l;
    time_fx::render(none, l, rr);
    EXPECT_EQ(none.tap()->meter(0), 0.0f);
}

// Every algorithm at its largest size, longest decay, no damping and the most movement, for a minute: a
// second of noise, then silence; the tail never grows past what the noise made.
TEST_P(ReverbAlgo, TailStaysBoundedAtTheExtremes) {
    {
        const double algo = GetParam();
        Reverb r = reverb({{"algo", algo}, {"size", 1.0}, {"decay_s", 100.0}, {"damping", 0.0}, {"mix", 1.0},
                           {"mod_depth", 1.0}, {"mod_rate", 5.0}, {"early", 0.5}, {"width", 1.0}});
        double first_second = 0.0, loudest_later = 0.0;
        std::vector<float> l(48000), rr(48000);
        for (int second = 0; second < 60; ++second) {
            if (second == 0) {
                l = time_fx::noise(48000, 0.5f);
                rr = time_fx::noise(48000, 0.5f, 3);
            } else {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(rr.begin(), rr.end(), 0.0f);
            }
            time_fx::render(r, l, rr, 2048);
            const double e = time_fx::rms(l) + time_fx::rms(rr);
            ASSERT_TRUE(std::isfinite(e)) << algo;
            if (second == 0) first_second = e;
            else loudest_later = std::max(loudest_later, e);
        }
        EXPECT_LT(loudest_later, 2.0 * first_second) << algo;
        EXPECT_GT(first_second, 0.0) << algo;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ReverbAlgo, ::testing::Values(0.0, 1.0, 2.0, 3.0, 4.0, 5.0));

// The network runs in chunks of up to 64 frames, each stage over the whole chunk, and a chunk is cut shorter
// where a delay is shorter than that (a small room, a low rate, deep movement): how the host cuts the stream
// into blocks never shows in the output, also while the size, pre-delay, movement and decay change midway.
TEST(Reverb, OutputDoesNotDependOnTheBlockSize) {
    struct Case {
        double algo, size;
        float rate;
    };
    const Case cases[] = {{1.0, 0.6, 48000.0f}, {3.0, 0.0, 48000.0f}, {4.0, 0.0, 8000.0f},
                          {5.0, 1.0, 22050.0f}, {2.0, 0.3, 96000.0f}, {0.0, 0.5, 44100.0f}};
    const std::vector<std::size_t> patterns[] = {{1}, {64}, {4096}, {5, 333, 17, 1000, 63}};
    for (const Case& c : cases) {
        const std::size_t half = std::size_t(c.rate * 0.4f);
        const std::vector<float> in_l = time_fx::noise(2 * half, 0.5f), in_r = time_fx::noise(2 * half, 0.5f, 3);
        std::vector<float> first_l, first_r;
        for (const std::vector<std::size_t>& blocks : patterns) {
            Reverb r;
            r.prepare(4096, c.rate);
            r.set_params({{"algo", c.algo}, {"size", c.size}, {"decay_s", 3.0}, {"mix", 1.0}, {"mod_depth", 0.3}});
            std::vector<float> l = in_l, rr = in_r;
            dsp::ProcessCtx ctx;
            ctx.sample_rate = c.rate;
            std::size_t at = 0, k = 0;
            while (at < l.size()) {
                if (at == half) {
                    r.set_params({{"algo", c.algo}, {"size", 1.0 - c.size}, {"decay_s", 1.0}, {"mix", 0.8},
                                  {"mod_depth", 1.0}, {"predelay_ms", 80.0}, {"early", 0.9}, {"width", 0.4},
                                  {"high_cut", 6000.0}, {"duck", 0.5}});
                }
                const std::size_t end = at < half ? half : l.size();
                const std::size_t n = std::min(blocks[k++ % blocks.size()], end - at);
                ctx.position = at;
                r.process(std::span(l).subspan(at, n), std::span(rr).subspan(at, n), ctx);
                at += n;
            }
            if (first_l.empty()) {
                first_l = l;
                first_r = rr;
                EXPECT_GT(time_fx::rms(l), 0.01) << c.algo;
                continue;
            }
            const auto differs = std::mismatch(l.begin(), l.end(), first_l.begin()).first;
            EXPECT_TRUE(differs == l.end() && rr == first_r)
                << "algo " << c.algo << " at " << c.rate << " Hz, blocks of " << blocks[0] << ": left differs from frame "
                << (differs - l.begin());
        }
    }
}

TEST(Reverb, NoAllocationOnTheAudioThread) {
    Reverb r = reverb({{"algo", 5.0}});
    std::vector<float> l = time_fx::noise(2048, 0.5f), rr = l;
    const dsp::ParamMap next{{"algo", 0.0}, {"duck", 1.0}, {"high_cut", 5000.0}};
    korvane_test::AllocScope scope;
    r.process(l, rr, {});
    r.set_params(next);
    r.process(l, rr, {});
    r.reset();
    r.process(l, rr, {});
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
