// The resonance suppressor measured on noise with a ringing tone: how deep it cuts the ringing frequency and how
// little it touches the rest, the exact reconstruction at depth 0 and in delta, the frame size by rate, the
// stereo modes and the parameter edges.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "dsp/factory.h"
#include "dsp/fft.h"
#include "dsp/tap/fx_tap.h"
#include "dsp/vocal_rhythm/resonance.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

using dsp::vocal_rhythm::resonance::Resonance;

Resonance resonance(float rate, const dsp::ParamMap& edits = {}) {
    Resonance r;
    r.prepare(1024, rate);
    dsp::ParamMap p = dsp::default_params("resonance");
    for (const auto& [k, v] : edits) p[k] = v;
    r.set_params(p);
    return r;
}

void play(Resonance& r, std::vector<float>& left, std::vector<float>& right, std::size_t block = 333) {
    for (std::size_t at = 0; at < left.size(); at += block) {
        const std::size_t n = std::min(block, left.size() - at);
        r.process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), {});
    }
}

// Noise at about -17 dBFS RMS with a 3 kHz tone ringing 19 dB above the noise in its frequency bins.
std::vector<float> ringing(std::size_t n, float rate, unsigned seed, double tone = 0.1) {
    std::vector<float> x = korvane_test::noise(n, 0.25f, seed);
    const std::vector<float> s = korvane_test::sine(3000.0, tone, rate, n);
    for (std::size_t i = 0; i < n; ++i) x[i] += s[i];
    return x;
}

// Mean power per frequency over Hann-windowed segments of 4096 frames of x[from, to), in `bins` bands of equal
// width up to the Nyquist frequency.
std::vector<double> spectrum(const std::vector<float>& x, std::size_t from, std::size_t to) {
    constexpr std::size_t n = 4096;
    dsp::Fft<double> fft(n);
    std::vector<std::complex<double>> in(n), out(n);
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t at = from; at + n <= to; at += n / 2) {
        for (std::size_t i = 0; i < n; ++i) {
            in[i] = x[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
        }
        fft.forward(in.data(), out.data());
        for (std::size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(out[k]);
    }
    return power;
}

double band_db(const std::vector<double>& power, double lo_hz, double hi_hz, double rate) {
    const double per_bin = rate / 4096.0;
    double sum = 0.0;
    for (auto k = std::size_t(lo_hz / per_bin); k <= std::size_t(hi_hz / per_bin); ++k) sum += power[k];
    return 10.0 * std::log10(sum);
}

// RMS of out against in delayed by `delay`, from `from` on, in dB relative to the input's RMS.
double null_db(const std::vector<float>& out, const std::vector<float>& in, std::size_t delay, std::size_t from) {
    double e = 0.0, s = 0.0;
    for (std::size_t i = from; i < out.size(); ++i) {
        const double d = double(out[i]) - double(in[i - delay]);
        e += d * d;
        s += double(in[i - delay]) * in[i - delay];
    }
    return 10.0 * std::log10(e / s + 1e-300);
}

TEST(Resonance, ARingingToneIsCutToTheDepthWhileItsNeighboursStay) {
    const float rate = 48000.0f;
    const std::size_t n = 4 * 48000;
    for (double depth : {6.0, 12.0}) {
        Resonance r = resonance(rate, {{"depth_db", depth}});
        std::vector<float> l = ringing(n, rate, 1), rr = ringing(n, rate, 2);
        const std::vector<float> in = l;
        play(r, l, rr);
        // Measured on the settled second half, against the input at the same time.
        const double tone_in = korvane_test::amplitude_at(std::span(in).subspan(n / 2 - 1024, n / 2), 3000.0, rate);
        const double tone_out = korvane_test::amplitude_at(std::span(l).subspan(n / 2, n / 2), 3000.0, rate);
        EXPECT_NEAR(korvane_test::db(tone_out / tone_in), -depth, 1.0) << depth;
        const std::vector<double> pin = spectrum(in, n / 2 - 1024, n - 1024), pout = spectrum(l, n / 2, n);
        for (auto [lo, hi] : {std::pair{1000.0, 2200.0}, std::pair{4000.0, 6000.0}, std::pair{8000.0, 12000.0}}) {
            EXPECT_NEAR(band_db(pout, lo, hi, rate), band_db(pin, lo, hi, rate), 0.5) << lo << " Hz, depth " << depth;
        }
        EXPECT_NEAR(r.tap()->meter(0), depth, 0.5);  // the frame's largest cut
    }
}

TEST(Resonance, NothingOutsideTheFocusRangeIsCut) {
    // The same ringing with the range moved to 5-16 kHz (or 200-2000 Hz): the tone at 3 kHz lies more than a
    // third of an octave outside it and keeps its level.
    for (auto [lo, hi] : {std::pair{5000.0, 16000.0}, std::pair{200.0, 2000.0}}) {
        Resonance r = resonance(48000.0f, {{"low_hz", lo}, {"high_hz", hi}, {"depth_db", 12.0}});
        std::vector<float> l = ringing(96000, 48000.0f, 1), rr = l;
        const std::vector<float> in = l;
        play(r, l, rr);
        const double tone_in = korvane_test::amplitude_at(std::span(in).subspan(48000 - 1024, 48000), 3000.0, 48000.0);
        const double tone_out = korvane_test::amplitude_at(std::span(l).subspan(48000, 48000), 3000.0, 48000.0);
        EXPECT_NEAR(korvane_test::db(tone_out / tone_in), 0.0, 0.1) << lo;
    }
}

TEST(Resonance, DepthZeroAndMixZeroGiveTheInputDelayedByOneFrame) {
    struct Case {
        float rate;
        dsp::ParamMap edits;
        double below_db;
    };
    const Case cases[] = {
        {48000.0f, {{"depth_db", 0.0}}, -100.0},
        {96000.0f, {{"depth_db", 0.0}}, -100.0},
        {44100.0f, {{"depth_db", 0.0}, {"stereo", 1.0}}, -100.0},
        {48000.0f, {{"mix", 0.0}, {"depth_db", 24.0}}, -400.0},  // exact
    };
    for (const Case& k : cases) {
        Resonance r = resonance(k.rate, k.edits);
        std::vector<float> l = ringing(40000, k.rate, 1), rr = ringing(40000, k.rate, 2);
        const std::vector<float> in_l = l, in_r = rr;
        play(r, l, rr);
        const std::size_t delay = r.latency();
        EXPECT_LT(null_db(l, in_l, delay, delay), k.below_db) << k.rate;
        EXPECT_LT(null_db(rr, in_r, delay, delay), k.below_db) << k.rate;
        // The first frame out is silence (exactly so through the bypass; within the transform's rounding else).
        EXPECT_LT(korvane_test::peak(l, 0, delay), 1e-6f) << "the first frame out is silence";
    }
}

TEST(Resonance, DeltaPlaysWhatIsRemovedSoBothAddUpToTheInput) {
    for (double stereo : {0.0, 1.0}) {
        Resonance normal = resonance(48000.0f, {{"stereo", stereo}, {"depth_db", 12.0}});
        Resonance delta = resonance(48000.0f, {{"stereo", stereo}, {"depth_db", 12.0}, {"delta", 1.0}});
        std::vector<float> l = ringing(48000, 48000.0f, 1), r = ringing(48000, 48000.0f, 2);
        const std::vector<float> in_l = l, in_r = r;
        std::vector<float> dl = l, dr = r;
        play(normal, l, r);
        play(delta, dl, dr);
        std::vector<float> sum_l(l.size()), sum_r(r.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            sum_l[i] = l[i] + dl[i];
            sum_r[i] = r[i] + dr[i];
        }
        EXPECT_LT(null_db(sum_l, in_l, 1024, 1024), -100.0) << stereo;
        EXPECT_LT(null_db(sum_r, in_r, 1024, 1024), -100.0) << stereo;
        EXPECT_GT(korvane_test::rms(dl, 24000), 0.01) << "the delta carries the cut tone";
    }
    // At mix 0 nothing is removed: the delta is silence.
    Resonance none = resonance(48000.0f, {{"mix", 0.0}, {"delta", 1.0}});
    std::vector<float> l = ringing(20000, 48000.0f, 1), r = l;
    play(none, l, r);
    EXPECT_EQ(korvane_test::peak(l), 0.0f);
}

TEST(Resonance, TheFrameDoublesAbove60kHz) {
    struct Case {
        float rate;
        std::size_t frame;
    };
    for (const Case k : {Case{44100.0f, 1024}, Case{48000.0f, 1024}, Case{60000.0f, 1024}, Case{60001.0f, 2048},
                         Case{96000.0f, 2048}, Case{192000.0f, 2048}}) {
        Resonance r = resonance(k.rate);
        EXPECT_EQ(r.latency(), k.frame) << k.rate;
        EXPECT_EQ(r.tap()->meter(2), float(k.frame));
        EXPECT_EQ(r.tap()->meter(1), k.rate / 2.0f);
        EXPECT_EQ(r.tap()->trace_rate(), k.rate / float(k.frame / 4));
    }
}

TEST(Resonance, MidOnlyAndSideOnlyLeaveTheOtherAlone) {
    // The ringing tone in the left channel only, so both mid and side ring.
    struct Case {
        double stereo;
        bool mid_cut, side_cut;
    };
    for (const Case k : {Case{1.0, true, true}, Case{2.0, true, false}, Case{3.0, false, true}}) {
        Resonance r = resonance(48000.0f, {{"stereo", k.stereo}, {"depth_db", 12.0}});
        std::vector<float> l = ringing(96000, 48000.0f, 1, 0.2), rr = korvane_test::noise(96000, 0.25f, 2);
        const std::vector<float> in_l = l, in_r = rr;
        play(r, l, rr);
        std::vector<float> mid(l.size()), side(l.size()), in_mid(l.size()), in_side(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            mid[i] = 0.5f * (l[i] + rr[i]);
            side[i] = 0.5f * (l[i] - rr[i]);
            in_mid[i] = 0.5f * (in_l[i] + in_r[i]);
            in_side[i] = 0.5f * (in_l[i] - in_r[i]);
        }
        EXPECT_EQ(null_db(mid, in_mid, 1024, 1024) < -100.0, !k.mid_cut) << k.stereo;
        EXPECT_EQ(null_db(side, in_side, 1024, 1024) < -100.0, !k.side_cut) << k.stereo;
    }
}

TEST(Resonance, LinkedStereoGivesBothChannelsTheSameGains) {
    // The right channel is the left at half level: with the same gains per bin it stays so.
    Resonance r = resonance(48000.0f, {{"depth_db", 12.0}});
    std::vector<float> l = ringing(48000, 48000.0f, 1), rr(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) rr[i] = 0.5f * l[i];
    play(r, l, rr);
    std::vector<float> half(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) half[i] = 0.5f * l[i];
    EXPECT_LT(null_db(rr, half, 0, 1024), -100.0);
    EXPECT_GT(r.tap()->meter(0), 6.0f) << "it did cut";
}

TEST(Resonance, ParameterEdges) {
    const std::vector<float> x = ringing(48000, 48000.0f, 5);
    auto run = [&](const dsp::ParamMap& params) {
        Resonance r;
        r.set_params(params);
        std::vector<float> l = x, rr = x;
        play(r, l, rr);
        return l;
    };
    // A reversed focus range is the same range.
    EXPECT_EQ(run({{"low_hz", 8000.0}, {"high_hz", 1000.0}}), run({{"low_hz", 1000.0}, {"high_hz", 8000.0}}));
    // A map without output_db returns the trim to 0 dB; depth above the table's 24 dB reaches 30.
    Resonance r;
    r.set_params({{"output_db", -6.0}});
    r.set_params({});
    std::vector<float> l = x, rr = x;
    play(r, l, rr);
    const std::vector<float> plain = run({});
    EXPECT_EQ(l, plain);
    EXPECT_NE(run({{"depth_db", 30.0}}), run({{"depth_db", 24.0}}));
    EXPECT_EQ(run({{"depth_db", 40.0}}), run({{"depth_db", 30.0}}));
}

TEST(Resonance, TheTapShowsTheInputTheOutputAndTheBands) {
    Resonance r = resonance(48000.0f);
    std::vector<float> l = ringing(20480, 48000.0f, 1), rr = l;
    play(r, l, rr);
    const auto tap = r.tap();
    ASSERT_EQ(tap->ring_count(), 3u);
    EXPECT_EQ(tap->ring(0).written(), 20480u);
    EXPECT_EQ(tap->ring(1).written(), 20480u);
    EXPECT_EQ(tap->ring(2).written(), 128u * (20480 / 256));  // a frame every hop, the first after one hop
    EXPECT_EQ(tap->meter(3), 1.0f);
    // The band holding 3 kHz shows the largest cut of the last frame; bands far below it show none.
    std::vector<float> bands(128);
    tap->ring(2).latest(bands);
    const auto top = std::max_element(bands.begin(), bands.end());
    EXPECT_FLOAT_EQ(*top, tap->meter(0));
    const double centre = 20.0 * std::pow(24000.0 / 20.0, double(top - bands.begin()) / 127.0);
    EXPECT_NEAR(std::log2(centre / 3000.0), 0.0, 0.1);
    EXPECT_EQ(bands[10], 0.0f);
}

TEST(Resonance, TheFactoryMakesItAndNothingAllocatesOnTheAudioThread) {
    auto p = dsp::create("resonance");
    ASSERT_NE(p, nullptr);
    std::vector<float> l = ringing(8000, 48000.0f, 1), r = l;
    const dsp::ParamMap moved = {{"sharpness", 0.1}, {"low_hz", 500.0}, {"stereo", 1.0}};  // rebuilds the tables
    korvane_test::AllocScope scope;
    p->set_params(moved);
    p->process(l, r, {});
    p->reset();
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(p->latency(), 1024u);
}

}  // namespace
