// The three-band compressor measured through its output: the bands sum flat at ratio 1, each band compresses
// only its own part of the spectrum, the crossovers sit where asked, and a sidechain key is split the same way.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "dsp/more/multiband.h"
#include "support/sound_kit.h"

namespace {

using dsp::more::Multiband;

Multiband prepared(const dsp::ParamMap& params, float rate = 48000.0f) {
    Multiband m;
    m.prepare(1024, rate);
    m.set_params(params);
    return m;
}

dsp::ParamMap with_ratios(double ratio, dsp::ParamMap params = {}) {
    for (const char* key : {"low_ratio", "mid_ratio", "high_ratio"}) params[key] = ratio;
    return params;
}

// Runs the same signal on both channels in blocks of 480 frames; answers the left output.
std::vector<float> run(Multiband& m, std::vector<float> x, const dsp::ProcessCtx& ctx = {}) {
    std::vector<float> r = x;
    for (std::size_t at = 0; at < x.size(); at += 480) {
        const std::size_t n = std::min<std::size_t>(480, x.size() - at);
        m.process(std::span(x).subspan(at, n), std::span(r).subspan(at, n), ctx);
    }
    return x;
}

TEST(Multiband, BandsSumFlatAtRatioOne) {
    struct Case {
        float rate;
        double low_hz, high_hz;
    };
    const Case cases[] = {{48000.0f, 150.0, 3000.0}, {48000.0f, 40.0, 800.0}, {44100.0f, 500.0, 10000.0},
                          {96000.0f, 200.0, 5000.0}};
    const double tones[] = {30.0, 90.0, 150.0, 400.0, 800.0, 1000.0, 2500.0, 3000.0, 6000.0, 10000.0, 16000.0};
    for (const Case& k : cases) {
        for (double hz : tones) {
            Multiband m = prepared(with_ratios(1.0, {{"low_freq", k.low_hz}, {"high_freq", k.high_hz}}), k.rate);
            const std::size_t n = std::size_t(k.rate / 4);
            const std::vector<float> out = run(m, korvane_test::sine(hz, 0.5, k.rate, n));
            const double amp = korvane_test::fit_sine(out, hz, k.rate, n / 2, n).amplitude;
            EXPECT_NEAR(korvane_test::db(amp / 0.5), 0.0, 0.01)
                << hz << " Hz, crossovers " << k.low_hz << "/" << k.high_hz << " at " << k.rate;
        }
    }
}

// The level of a full-scale tone in each band, from the Linkwitz-Riley magnitudes 1 / (1 + r^4) (low-pass)
// and r^4 / (1 + r^4) (high-pass) at r = tone / crossover; the low band's all-pass stage is flat.
std::array<double, 3> band_levels_db(double hz, double low_hz, double high_hz) {
    auto lp = [](double r) { return 1.0 / (1.0 + std::pow(r, 4.0)); };
    auto hp = [](double r) { return std::pow(r, 4.0) / (1.0 + std::pow(r, 4.0)); };
    const double rl = hz / low_hz, rh = hz / high_hz;
    return {korvane_test::db(lp(rl)), korvane_test::db(hp(rl) * lp(rh)), korvane_test::db(hp(rl) * hp(rh))};
}

TEST(Multiband, CrossoversSitWhereAsked) {
    // The detector slots read each band's peak level: a tone at a crossover shows about -6 dB in both bands
    // that meet there.
    struct Case {
        double low_hz, high_hz, tone_hz;
        double crossover_high;  // where the high crossover should be
    };
    const Case cases[] = {
        {150.0, 3000.0, 151.3, 3000.0},
        {150.0, 3000.0, 2993.7, 3000.0},
        {400.0, 900.0, 613.1, 900.0},
        {40.0, 800.0, 97.3, 800.0},
        // Outside the parameter ranges the high crossover is kept at least 1.5 times the low one.
        {1000.0, 1200.0, 1497.1, 1500.0},
    };
    for (const Case& k : cases) {
        Multiband m = prepared(with_ratios(1.0, {{"low_freq", k.low_hz}, {"high_freq", k.high_hz}}));
        run(m, korvane_test::sine(k.tone_hz, 1.0, 48000.0, 24000));
        const std::array<double, 3> want = band_levels_db(k.tone_hz, k.low_hz, k.crossover_high);
        auto tap = m.tap();
        for (std::size_t b = 0; b < 3; ++b) {
            // 32-bit filter rounding shows a little far down the stop band.
            EXPECT_NEAR(tap->meter(3 + b), want[b], want[b] > -60.0 ? 0.1 : 1.0) << k.tone_hz << " Hz, band " << b;
        }
    }
}

TEST(Multiband, EachBandCompressesOnlyItsOwnPart) {
    // A steady tone 14 dB over every threshold (-20 dB) at ratio 4 settles near 14 × 3/4 = 10.5 dB of
    // reduction in its own band; the other bands stay open and the output level follows.
    struct Case {
        double hz;
        std::size_t band;
    };
    const Case cases[] = {{60.0, 0}, {700.0, 1}, {9000.0, 2}};
    const dsp::ParamMap params = with_ratios(4.0, {{"attack_ms", 0.5}, {"release_ms", 1000.0}});
    for (const Case& k : cases) {
        Multiband m = prepared(params);
        const std::size_t n = 48000;
        const std::vector<float> out = run(m, korvane_test::sine(k.hz, std::pow(10.0, -6.0 / 20.0), 48000.0, n));
        for (std::size_t b = 0; b < 3; ++b) {
            if (b == k.band) {
                EXPECT_NEAR(m.envelope(b), 10.5f, 1.0f) << k.hz << " Hz, band " << b;
            } else {
                EXPECT_LT(m.envelope(b), 0.5f) << k.hz << " Hz, band " << b;
            }
        }
        const double out_db = korvane_test::db(korvane_test::fit_sine(out, k.hz, 48000.0, n / 2, n).amplitude);
        EXPECT_NEAR(out_db, -6.0 - m.envelope(k.band), 1.0) << k.hz << " Hz";
    }
}

TEST(Multiband, BandGainsScaleTheirBands) {
    // Tones far from the crossovers, so the neighbouring bands' leakage stays 40 dB down.
    Multiband m = prepared(with_ratios(1.0, {{"low_gain_db", 6.0}, {"mid_gain_db", -6.0}, {"high_gain_db", 3.0}}));
    struct Case {
        double hz, gain_db;
    };
    for (const Case& k : {Case{40.0, 6.0}, Case{700.0, -6.0}, Case{14000.0, 3.0}}) {
        m.reset();
        const std::vector<float> out = run(m, korvane_test::sine(k.hz, 0.25, 48000.0, 24000));
        const double amp = korvane_test::fit_sine(out, k.hz, 48000.0, 12000, 24000).amplitude;
        EXPECT_NEAR(korvane_test::db(amp / 0.25), k.gain_db, 0.1) << k.hz;
    }
}

TEST(Multiband, EachBandFollowsTheSameBandOfTheKey) {
    // The programme is a quiet 1 kHz tone (below every threshold); the key a loud tone in one band.
    struct Case {
        double key_hz;
        std::size_t keyed_band;
        bool programme_turned_down;
    };
    const Case cases[] = {{60.0, 0, false}, {1000.0, 1, true}, {7919.0, 2, false}};
    const std::size_t n = 24000;
    const std::vector<float> programme = korvane_test::sine(1000.0, 0.05, 48000.0, n);
    for (const Case& k : cases) {
        Multiband m = prepared(with_ratios(4.0, {{"attack_ms", 1.0}}));
        const std::vector<float> key = korvane_test::sine(k.key_hz, 0.9, 48000.0, n);
        std::vector<float> l = programme, r = programme;
        dsp::ProcessCtx ctx;
        for (std::size_t at = 0; at < n; at += 480) {
            const std::span<const float> kb = std::span(key).subspan(at, 480);
            ctx.sidechain = dsp::Sidechain{kb, kb};
            m.process(std::span(l).subspan(at, 480), std::span(r).subspan(at, 480), ctx);
        }
        for (std::size_t b = 0; b < 3; ++b) {
            if (b == k.keyed_band) {
                EXPECT_GT(m.envelope(b), 6.0f) << k.key_hz << " Hz key, band " << b;
                const double want = korvane_test::db(0.9) + band_levels_db(k.key_hz, 150.0, 3000.0)[b];
                EXPECT_NEAR(m.tap()->meter(3 + b), want, 0.1) << k.key_hz << " Hz key, band " << b;
            } else {
                EXPECT_LT(m.envelope(b), 0.5f) << k.key_hz << " Hz key, band " << b;
            }
        }
        const double out_db = korvane_test::db(korvane_test::fit_sine(l, 1000.0, 48000.0, n / 2, n).amplitude / 0.05);
        if (k.programme_turned_down) {
            EXPECT_LT(out_db, -6.0) << k.key_hz;
        } else {
            EXPECT_NEAR(out_db, 0.0, 0.1) << k.key_hz;
        }
    }
}

TEST(Multiband, AShortKeyIsIgnoredForItsBlock) {
    Multiband m = prepared(with_ratios(4.0, {{"attack_ms", 1.0}}));
    std::vector<float> l = korvane_test::sine(1000.0, 0.05, 48000.0, 480), r = l;
    const std::vector<float> key(479, 0.9f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, std::span(key)};
    for (int i = 0; i < 20; ++i) m.process(l, r, ctx);
    for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(m.envelope(b), 0.0f) << b;
}

TEST(Multiband, EmptyBlockAndSilence) {
    Multiband m = prepared({{"attack_ms", 0.0}, {"release_ms", 0.0}});
    run(m, korvane_test::sine(1000.0, 1.0, 48000.0, 4800));
    const float held = m.envelope(1);
    EXPECT_GT(held, 5.0f);  // 0 attack: the envelope jumps to its target
    m.process({}, {}, {});
    auto tap = m.tap();
    EXPECT_EQ(m.envelope(1), held);
    EXPECT_EQ(tap->meter(1), held);
    for (std::size_t s = 3; s < 6; ++s) EXPECT_NEAR(tap->meter(s), -180.0f, 1e-3f) << s;

    // Silence releases every band towards 0 (here at once).
    run(m, std::vector<float>(4800, 0.0f));
    for (std::size_t b = 0; b < 3; ++b) EXPECT_NEAR(m.envelope(b), 0.0f, 1e-6f) << b;
}

}  // namespace
