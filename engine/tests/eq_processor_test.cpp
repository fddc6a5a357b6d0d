// The EQ processor over time: exact passthrough, glides and fades of band changes, type switches that fade out
// before they fade in, dynamic bands, automatic gain, scale, solo, and no allocation on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/eq/eq.h"
#include "dsp/factory.h"
#include "dsp/tap/fx_tap.h"
#include "support/alloc_count.h"
#include "support/signal.h"

namespace {

using namespace dsp::eq;

constexpr float kRate = 48000.0f;

std::vector<float> noise(std::size_t n, unsigned seed, float amp = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

std::vector<float> sine(std::size_t n, double freq, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * float(std::sin(2 * M_PI * freq * double(i) / kRate));
    return v;
}

using korvane_test::peak;

// Processes in blocks of `block` frames.
void play(Eq& eq, std::vector<float>& l, std::vector<float>& r, std::size_t block = 256) {
    for (std::size_t at = 0; at < l.size(); at += block) {
        const std::size_t n = std::min(block, l.size() - at);
        eq.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), {});
    }
}

dsp::ParamMap with(dsp::ParamMap base, const dsp::ParamMap& changes) {
    for (const auto& [k, v] : changes) base.insert_or_assign(k, v);
    return base;
}

TEST(EqProcessor, ComesFromTheFactoryWithZeroLatencyAndItsTap) {
    auto p = dsp::create("eq");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->latency(), 0u);
    auto tap = p->tap();
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->ring_count(), 2u);
    EXPECT_EQ(tap->ring(0).size(), 8192u);
    p->prepare(512, 44100.0f);
    EXPECT_EQ(tap->sr(), 44100.0f);
    EXPECT_EQ(tap->trace_rate(), 0.0f);
}

TEST(EqProcessor, EveryBandOffPassesTheInputBitForBit) {
    const dsp::ParamMap defaults = dsp::default_params("eq");
    dsp::ParamMap configured_off = defaults;
    dsp::ParamMap bypassed = defaults;
    for (int b = 1; b <= 24; ++b) {
        const std::string k = "b" + std::to_string(b);
        configured_off[k + "_gain"] = 9;
        configured_off[k + "_dyn_range"] = -12;
        bypassed[k + "_on"] = 1;
        bypassed[k + "_gain"] = -9;
        bypassed[k + "_bypass"] = 1;
    }
    const struct {
        const char* what;
        dsp::ParamMap params;
    } cases[] = {{"defaults", defaults}, {"configured but off", configured_off}, {"on but bypassed", bypassed},
                 {"empty map", {}}};
    const std::vector<float> in_l = noise(20000, 1), in_r = noise(20000, 2);
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(2048, kRate);
        eq.set_params(c.params);
        std::vector<float> l = in_l, r = in_r;
        std::mt19937 rng(3);
        for (std::size_t at = 0; at < l.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 700, l.size() - at);
            eq.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), {});
            at += n;
        }
        EXPECT_EQ(l, in_l) << c.what;
        EXPECT_EQ(r, in_r) << c.what;
    }
}

TEST(EqProcessor, ProcessesOnlyTheShorterChannel) {
    for (auto [nl, nr] : {std::pair<std::size_t, std::size_t>{100, 60}, {60, 100}}) {
        Eq eq;
        eq.prepare(128, kRate);
        eq.set_params({{"b1_on", 1}, {"b1_gain", 12}, {"output_db", -6}});
        const std::vector<float> in_l = noise(nl, 4), in_r = noise(nr, 5);
        std::vector<float> l = in_l, r = in_r;
        eq.process(l, r, {});
        const std::size_t n = std::min(nl, nr);
        for (std::size_t i = n; i < nl; ++i) ASSERT_EQ(l[i], in_l[i]) << i;
        for (std::size_t i = n; i < nr; ++i) ASSERT_EQ(r[i], in_r[i]) << i;
        EXPECT_NE(l[n - 1], in_l[n - 1]);
        EXPECT_NE(r[n - 1], in_r[n - 1]);
    }
}

TEST(EqProcessor, FirstParametersApplyAtOnceAndLaterOnesGlide) {
    Eq eq;
    eq.prepare(16, kRate);
    eq.set_params({{"b1_on", 1}, {"b1_freq", 1000}, {"b1_gain", 6}});
    EXPECT_EQ(eq.band(0).mix, 1.0);
    EXPECT_EQ(eq.band(0).active.freq, 1000.0);
    // While only zeros have come in, the bands hold nothing and new values still apply at once.
    std::vector<float> l(16), r(16);
    eq.process(l, r, {});
    eq.set_params({{"b1_on", 1}, {"b1_freq", 1500}, {"b1_gain", 6}});
    EXPECT_EQ(eq.band(0).active.freq, 1500.0);
    eq.set_params({{"b1_on", 1}, {"b1_freq", 1000}, {"b1_gain", 6}});
    std::vector<float> sound_l(16, 0.1f), sound_r(16, 0.1f);
    eq.process(sound_l, sound_r, {});

    eq.set_params({{"b1_on", 1}, {"b1_freq", 2000}, {"b1_gain", 6}});
    EXPECT_EQ(eq.band(0).active.freq, 1000.0);  // once sound came in, parameters only set targets
    const double e12 = std::exp(-16.0 / (0.012 * kRate));
    double expected = 1000;
    int chunks = 0;
    while (eq.band(0).active.freq != 2000.0 && chunks < 1000) {
        eq.process(l, r, {});
        ++chunks;
        if (std::abs(std::log(expected / 2000)) < 1e-4) {
            expected = 2000;
        } else {
            expected = 2000 * std::pow(expected / 2000, e12);
        }
        ASSERT_DOUBLE_EQ(eq.band(0).active.freq, expected) << "chunk " << chunks;
    }
    EXPECT_EQ(eq.band(0).active.freq, 2000.0);
    // ln(ln 2 / 1e-4) time constants of 12 ms in chunks of 16 samples, then the chunk that finds it close enough.
    EXPECT_EQ(chunks, int(std::ceil(std::log(std::log(2.0) / 1e-4) * 0.012 * kRate / 16)) + 1);
    EXPECT_EQ(eq.band(0).mix, 1.0);  // a glide never fades
}

// Bands at rest run through the chain without updates; a change after a long rest (a new gain, a new frequency,
// the scale, a band turned off) must still reach the sound. A 1 kHz tone under a bell at 1 kHz, played in host
// blocks long and short, reads the level each change asks for once the glide is over.
TEST(EqProcessor, ChangesAfterARestReachTheSound) {
    const struct {
        const char* what;
        dsp::ParamMap change;
        double db;  // the tone's level after the change
    } cases[] = {{"gain", {{"b1_gain", -6}}, -6}, {"frequency", {{"b1_freq", 16000}}, 0},
                 {"scale", {{"scale", 0.5}}, 3}, {"off", {{"b1_on", 0}}, 0}};
    for (std::size_t block : {16, 1000, 4096}) {
        for (const auto& c : cases) {
            Eq eq;
            eq.prepare(block, kRate);
            const dsp::ParamMap params = with(dsp::default_params("eq"), {{"b1_on", 1}, {"b1_freq", 1000}, {"b1_gain", 6}, {"b1_q", 1}, {"b2_on", 1}, {"b2_type", 3}, {"b2_freq", 30}});
            eq.set_params(params);
            const std::size_t half = std::size_t(kRate);
            std::vector<float> l = sine(2 * half, 1000, 0.25f), r = l;
            const auto level_db = [&](std::size_t from) {
                double sum = 0;
                for (std::size_t i = from; i < from + 4800; ++i) sum += double(l[i]) * l[i];
                return 20 * std::log10(std::sqrt(sum / 4800) * std::sqrt(2.0) / 0.25);
            };
            std::vector<float> first_l(l.begin(), l.begin() + std::ptrdiff_t(half)), first_r = first_l;
            play(eq, first_l, first_r, block);
            std::copy(first_l.begin(), first_l.end(), l.begin());
            EXPECT_NEAR(level_db(half - 4800), 6.0, 0.05) << c.what << ", blocks of " << block;
            eq.set_params(with(params, c.change));
            std::vector<float> second_l(l.begin() + std::ptrdiff_t(half), l.end()), second_r = second_l;
            play(eq, second_l, second_r, block);
            std::copy(second_l.begin(), second_l.end(), l.begin() + std::ptrdiff_t(half));
            EXPECT_NEAR(level_db(2 * half - 4800), c.db, 0.05) << c.what << ", blocks of " << block;
        }
    }
}

// A jump of a band's gain (automation) glides sample by sample: the 500 Hz tone under the band changes level
// without the broadband burst that redesigning the filter in steps leaves. What the glide adds above 3 kHz (a
// 48 dB/oct high-pass, under which the tone itself lies 120 dB down) stays 80 dB under the tone, for bells,
// shelves and the tilt, jumps up and down.
TEST(EqProcessor, GainJumpGlidesWithoutABurst) {
    const struct {
        const char* name;
        int type;
        double freq, from, to;
    } cases[] = {{"bell up", 0, 500, 0, 12},       {"bell down", 0, 500, 6, -18}, {"low shelf", 1, 500, -6, 9},
                 {"high shelf", 2, 500, 0, -12}, {"tilt", 7, 2000, 4, -8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eq eq;
        eq.prepare(512, kRate);
        const dsp::ParamMap band = {{"b1_on", 1}, {"b1_type", c.type}, {"b1_freq", c.freq}, {"b1_q", 1}};
        eq.set_params(with(band, {{"b1_gain", c.from}}));
        const std::size_t n = 48000, jump = 24000 + 5;  // the jump falls inside a chunk
        std::vector<float> l = sine(n, 500, 0.25f), r = l;
        for (std::size_t at = 0; at < n;) {
            if (at == jump) eq.set_params(with(band, {{"b1_gain", c.to}}));
            const std::size_t m = std::min(at < jump ? jump - at : std::size_t(512), n - at);
            eq.process(std::span(l).subspan(at, m), std::span(r).subspan(at, m), {});
            at += m;
        }
        dsp::Biquad hp[4];
        for (auto& h : hp) h.set(dsp::FilterKind::high_pass, kRate, 3000.0f, 0.7071f, 0.0f);
        float burst = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            float v = l[i];
            for (auto& h : hp) v = h.process(v);
            if (i >= jump - 2400 && i < jump + 9600) burst = std::max(burst, std::abs(v));
        }
        const float tone = korvane_test::peak(std::span<const float>(l).subspan(jump - 4800, 4800));
        EXPECT_LT(korvane_test::db(burst / tone), -80.0);
        // And the level does move to the new gain.
        EXPECT_NEAR(korvane_test::db(korvane_test::peak(std::span<const float>(l).subspan(n - 4800)) / tone), 0.0,
                    std::abs(c.to - c.from) + 0.5);
        EXPECT_GT(std::abs(korvane_test::db(korvane_test::peak(std::span<const float>(l).subspan(n - 4800)) / tone)),
                  1.0);
    }
}

// Records each 16-sample chunk's active kind and mix while a band changes kind, slope or placement.
// One chunk of a quiet level in: the bands then hold sound, and later values glide or fade instead of applying
// at once.
void take_sound(Eq& eq) {
    std::vector<float> l(16, 0.01f), r(16, 0.01f);
    eq.process(l, r, {});
}

TEST(EqProcessor, ShapeChangesFadeOutBeforeTheNewShapeFadesIn) {
    const struct {
        const char* what;
        dsp::ParamMap change;
    } cases[] = {
        {"type", {{"b1_type", 5}}},
        {"slope", {{"b1_type", 3}, {"b1_slope", 48}}},
        {"placement", {{"b1_place", 3}}},
    };
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(16, kRate);
        dsp::ParamMap before{{"b1_on", 1}, {"b1_gain", 12}, {"b1_freq", 1000}};
        if (c.change.contains(std::string_view("b1_slope"))) before["b1_type"] = 3;
        eq.set_params(before);
        take_sound(eq);
        eq.set_params(with(before, c.change));
        const std::vector<float> in = sine(16 * 60, 1000, 0.1f);
        std::vector<float> l = in, r = l;
        std::vector<double> mixes;
        std::vector<BandCfg> shapes;
        for (std::size_t at = 0; at < l.size(); at += 16) {
            eq.process(std::span(l).subspan(at, 16), std::span(r).subspan(at, 16), {});
            mixes.push_back(eq.band(0).mix);
            shapes.push_back(eq.band(0).active);
        }
        // 6 ms = 288 samples = 18 chunks down (the steps' rounding may leave the last one a sample later),
        // then as many up; the shape changes only while silent.
        std::size_t switched = 0;
        while (switched < shapes.size() && shapes[switched] == shapes[0]) ++switched;
        ASSERT_LT(switched, shapes.size()) << c.what;
        EXPECT_GE(switched, 18u) << c.what;
        EXPECT_LE(switched, 19u) << c.what;
        EXPECT_EQ(mixes[switched - 1], 0.0) << c.what;
        for (std::size_t i = 1; i < switched; ++i) EXPECT_LT(mixes[i], mixes[i - 1]) << c.what;
        EXPECT_NEAR(mixes[switched], 16.0 / 288.0, 1e-12) << c.what;
        EXPECT_EQ(mixes[switched + 18], 1.0) << c.what;
        EXPECT_LT(mixes[switched + 16], 1.0) << c.what;
        // In the signal: one sample between the fades is the input itself (neither filter sounds), and none of
        // the first ones after the fade-out began is.
        bool dry_moment = false;
        for (std::size_t i = 280; i < 16 * switched + 8; ++i) dry_moment = dry_moment || l[i] == in[i];
        EXPECT_TRUE(dry_moment) << c.what;
        for (std::size_t i = 1; i < 200; ++i) {
            if (std::abs(in[i]) > 0.01f) {
                EXPECT_NE(l[i], in[i]) << c.what << " at " << i;
            }
        }
        EXPECT_EQ(shapes.back().kind, eq.band(0).target.kind) << c.what;
        EXPECT_EQ(shapes.back().place, eq.band(0).target.place) << c.what;
    }
}

TEST(EqProcessor, BypassFadesTheBandOutThenPassesExactly) {
    Eq eq;
    eq.prepare(512, kRate);
    const dsp::ParamMap on{{"b3_on", 1}, {"b3_gain", -9}, {"b3_freq", 3000}};
    eq.set_params(on);
    take_sound(eq);
    eq.set_params(with(on, {{"b3_bypass", 1}}));
    const std::vector<float> in = noise(288 + 16 + 1000, 9);
    std::vector<float> l = in, r = in;
    play(eq, l, r, 16);
    // Still fading just before 6 ms, exact once it is over.
    EXPECT_NE(std::vector<float>(l.begin() + 270, l.begin() + 288), std::vector<float>(in.begin() + 270, in.begin() + 288));
    EXPECT_EQ(std::vector<float>(l.begin() + 304, l.end()), std::vector<float>(in.begin() + 304, in.end()));
    EXPECT_EQ(eq.band(2).mix, 0.0);
}

// A sine at the band's frequency 20 dB above the threshold: the band moves by half the excess, at most its range.
TEST(EqProcessor, DynamicBellSettlesAtItsDepth) {
    const struct {
        double range, scale, settled_db, tolerance;
    } cases[] = {
        {-6, 1, -6, 0.05},
        {6, 1, 6, 0.05},
        {-3, 2, -6, 0.05},   // scale doubles the range
        {-30, 1, -9.5, 0.6},  // half the excess; the detector's ripple pulls it a little short of 10
        {-6, 0, 0, 1e-9},    // scale 0 makes every band static
    };
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(256, kRate);
        eq.set_params({{"b1_on", 1},
                       {"b1_freq", 1000},
                       {"b1_dyn_thresh", -40},
                       {"b1_dyn_range", c.range},
                       {"scale", c.scale}});
        std::vector<float> l = sine(48000, 1000, 0.1f), r = l;
        play(eq, l, r);
        const double offset = eq.tap()->meter(0);
        EXPECT_NEAR(offset, c.settled_db, c.tolerance) << c.range << " x " << c.scale;
        if (c.tolerance < 0.1) {
            EXPECT_NEAR(20 * std::log10(peak(l, 40000, 48000) / 0.1), c.settled_db, 0.1) << c.range << " x " << c.scale;
        }
    }
}

// The expected figure comes from the textbook bell over the 40-point grid, not from the design code.
TEST(EqProcessor, AutoGainCompensatesTheCurvesAveragePower) {
    auto bell_power = [](double f, double fc, double gain_db, double q) {
        const std::complex<double> s(0, std::tan(M_PI * f / kRate) / std::tan(M_PI * fc / kRate));
        const double a = std::pow(10.0, gain_db / 40.0);
        return std::norm((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0));
    };
    double sum = 0;
    for (int n = 0; n < 40; ++n) sum += bell_power(40 * std::pow(300.0, n / 39.0), 1000, 6, 1);
    const double expected = -10 * std::log10(sum / 40);

    const struct {
        const char* what;
        dsp::ParamMap params;
        double auto_db;
    } cases[] = {
        {"one bell", {{"auto_gain", 1}, {"b2_on", 1}, {"b2_gain", 6}}, expected},
        {"off", {{"auto_gain", 0}, {"b2_on", 1}, {"b2_gain", 6}}, 0},
        {"left only counts half",
         {{"auto_gain", 1}, {"b2_on", 1}, {"b2_gain", 6}, {"b2_place", 1}},
         [&] {
             double s = 0;
             for (int n = 0; n < 40; ++n) s += 0.5 * bell_power(40 * std::pow(300.0, n / 39.0), 1000, 6, 1) + 0.5;
             return -10 * std::log10(s / 40);
         }()},
        {"bypassed band is not counted", {{"auto_gain", 1}, {"b2_on", 1}, {"b2_gain", 6}, {"b2_bypass", 1}}, 0},
    };
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(256, kRate);
        eq.set_params(c.params);
        EXPECT_NEAR(eq.auto_gain_db(), c.auto_db, 1e-9) << c.what;
        EXPECT_FLOAT_EQ(eq.tap()->meter(24), float(c.auto_db)) << c.what;
    }
    EXPECT_LT(expected, -0.5);

    // Never more than 18 dB either way.
    for (double gain : {30.0, -30.0}) {
        dsp::ParamMap p{{"auto_gain", 1}};
        for (int b = 1; b <= 24; ++b) {
            p["b" + std::to_string(b) + "_on"] = 1;
            p["b" + std::to_string(b) + "_gain"] = gain;
            p["b" + std::to_string(b) + "_type"] = 1;
        }
        Eq eq;
        eq.prepare(256, kRate);
        eq.set_params(p);
        EXPECT_EQ(eq.auto_gain_db(), gain > 0 ? -18.0 : 18.0);
    }
}

TEST(EqProcessor, ScaleFlattensShapingBandsButNotCuts) {
    const struct {
        const char* what;
        dsp::ParamMap band;
        double probe_hz;
        double gain_db_at_scale_0, gain_db_at_scale_2;
    } cases[] = {
        {"bell", {{"b1_on", 1}, {"b1_gain", 6}, {"b1_freq", 1000}}, 1000, 0, 12},
        {"low shelf", {{"b1_on", 1}, {"b1_type", 1}, {"b1_gain", -5}, {"b1_freq", 1000}}, 50, 0, -10},
        {"tilt", {{"b1_on", 1}, {"b1_type", 7}, {"b1_gain", 8}, {"b1_freq", 300}}, 12000, 0, 8},
        {"low cut", {{"b1_on", 1}, {"b1_type", 3}, {"b1_freq", 2000}, {"b1_slope", 24}}, 500, -48.2, -48.2},
        {"notch", {{"b1_on", 1}, {"b1_type", 5}, {"b1_freq", 1000}, {"b1_q", 0.5}}, 1000, -300, -300},
    };
    for (const auto& c : cases) {
        for (double scale : {0.0, 2.0}) {
            Eq eq;
            eq.prepare(4800, kRate);
            eq.set_params(with(c.band, {{"scale", scale}}));
            std::vector<float> l = sine(24000, c.probe_hz, 0.5f), r = l;
            play(eq, l, r);
            const double got = 20 * std::log10(std::max(peak(l, 12000, 24000), 1e-15f) / 0.5);
            const double want = scale == 0 ? c.gain_db_at_scale_0 : c.gain_db_at_scale_2;
            if (want < -100) {
                EXPECT_LT(got, -60) << c.what << " scale " << scale;
            } else {
                EXPECT_NEAR(got, want, 0.3) << c.what << " scale " << scale;
            }
        }
    }
}

TEST(EqProcessor, SoloPlaysTheBandsRegionOfTheDryInput) {
    const dsp::ParamMap bands{{"b1_on", 1}, {"b1_freq", 1000}, {"b1_gain", -20}, {"b1_q", 2},
                              {"b24_freq", 100}, {"b24_type", 4}};
    const struct {
        double solo;
        double probe_hz;
        double gain_db;
    } cases[] = {
        {1, 1000, 0},      // the band-pass at the band's frequency: the dry level, not the band's -20 dB
        {1, 100, -25.96},  // a decade below at Q 2
        {30, 50, -0.26},   // 30 acts as 24: the low-pass listening filter of band 24's high cut
        {30, 1000, -40.0},
        {0, 1000, -20},    // no solo: the band itself
    };
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(4800, kRate);
        eq.set_params(with(bands, {{"solo_band", c.solo}}));
        std::vector<float> l = sine(24000, c.probe_hz, 0.5f), r = l;
        play(eq, l, r);
        EXPECT_NEAR(20 * std::log10(peak(l, 12000, 24000) / 0.5), c.gain_db, 0.3) << c.solo << " at " << c.probe_hz;
    }
}

TEST(EqProcessor, SoloOffFadesOutOverSixMilliseconds) {
    // Band 1 is a flat bell, so once the solo has faded out the output is the input again.
    const dsp::ParamMap soloed{{"b1_on", 1}, {"b1_freq", 1000}, {"b1_q", 2}, {"solo_band", 1}};
    Eq eq;
    eq.prepare(16, kRate);
    eq.set_params(soloed);
    std::vector<float> l = sine(4800, 100, 0.5f), r = l;
    play(eq, l, r, 16);
    const float soloed_level = peak(l, 2400, 4800);
    EXPECT_NEAR(20 * std::log10(soloed_level / 0.5), -25.96, 0.3);

    eq.set_params(with(soloed, {{"solo_band", 0}}));
    const std::vector<float> in = sine(4800, 100, 0.5f);
    std::vector<float> l2 = in, r2 = in;
    play(eq, l2, r2, 16);
    // Half way through the fade the output is about half soloed, half dry; after 6 ms it is the dry input.
    const double mid_mix = 144.0 / 288.0;
    EXPECT_NEAR(l2[143], in[143] * (1 - mid_mix), 0.5 * 0.06);
    for (std::size_t i = 288; i < 4800; ++i) ASSERT_NEAR(l2[i], in[i], 1e-6) << i;
}

TEST(EqProcessor, ResetJumpsToTargetsAndClearsState) {
    Eq eq;
    eq.prepare(256, kRate);
    const dsp::ParamMap first{{"b1_on", 1}, {"b1_freq", 1000}, {"b1_dyn_range", -6}, {"b1_dyn_thresh", -60}};
    eq.set_params(first);
    std::vector<float> l = sine(4800, 1000, 0.5f), r = l;
    play(eq, l, r);
    EXPECT_LT(eq.band(0).offset, -1.0);
    eq.set_params(with(first, {{"b1_freq", 3000}, {"b2_on", 1}, {"output_db", -6}}));
    eq.reset();
    EXPECT_EQ(eq.band(0).active.freq, 3000.0);
    EXPECT_EQ(eq.band(0).offset, 0.0);
    EXPECT_EQ(eq.band(0).envelope, 0.0);
    EXPECT_EQ(eq.band(1).mix, 1.0);
    // Silence in, silence out at once: no state left ringing, output trim already at -6 dB.
    std::vector<float> z(64, 0.0f), z2(64, 0.0f);
    eq.process(z, z2, {});
    EXPECT_EQ(peak(z, 0, 64), 0.0f);
    std::vector<float> one(16, 1.0f), one2(16, 1.0f);
    Eq fresh;
    fresh.prepare(256, kRate);
    fresh.set_params(with(first, {{"b1_freq", 3000}, {"b2_on", 1}, {"output_db", -6}}));
    std::vector<float> f1(16, 1.0f), f2(16, 1.0f);
    fresh.process(f1, f2, {});
    eq.process(one, one2, {});
    EXPECT_EQ(one, f1);
}

TEST(EqProcessor, NothingAllocatesOnTheAudioThread) {
    dsp::ParamMap busy = dsp::default_params("eq");
    busy["auto_gain"] = 1;
    busy["solo_band"] = 5;
    for (int b = 1; b <= 24; ++b) {
        const std::string k = "b" + std::to_string(b);
        busy[k + "_on"] = 1;
        busy[k + "_type"] = b % 8;
        busy[k + "_slope"] = 96;
        busy[k + "_place"] = b % 5;
        busy[k + "_dyn_range"] = -6;
        busy[k + "_gain"] = 3;
    }
    Eq eq;
    eq.prepare(1024, kRate);
    eq.set_params(busy);
    std::vector<float> l = noise(1024, 11), r = noise(1024, 12);
    korvane_test::AllocScope scope;
    for (int i = 0; i < 20; ++i) {
        busy["b3_freq"] = 100.0 * (i + 1);
        busy["b4_type"] = i % 8;
        busy["solo_band"] = i % 3;
        eq.set_params(busy);
        eq.process(l, r, {});
    }
    eq.reset();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

TEST(EqProcessor, MetersHoldDynamicOffsetsAndScopesTheMids) {
    Eq eq;
    eq.prepare(256, kRate);
    eq.set_params({{"b2_on", 1}, {"b2_freq", 1000}, {"b2_dyn_range", 6}, {"b2_dyn_thresh", -40}, {"output_db", 6}});
    std::vector<float> l = sine(9000, 1000, 0.1f), r(9000, 0.0f);
    play(eq, l, r);
    auto tap = eq.tap();
    EXPECT_NEAR(tap->meter(1), 6.0, 0.1);
    EXPECT_EQ(tap->meter(0), 0.0f);
    float in[4], out[4];
    tap->ring(0).latest(in);
    tap->ring(1).latest(out);
    const std::vector<float> src = sine(9000, 1000, 0.1f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(in[i], src[8996 + i] * 0.5f);
        EXPECT_FLOAT_EQ(out[i], (l[8996 + i] + r[8996 + i]) * 0.5f);
    }
    EXPECT_EQ(tap->ring(0).written(), 9000u);
}

}  // namespace
