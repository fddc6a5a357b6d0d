// The de-esser measured through its output: the sibilant band turned down by up to `amount_db`, the band below
// the split left alone, and the fixed smoothing of the reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/builtin/deesser.h"
#include "support/alloc_count.h"
#include "dsp/registry.h"

namespace {

using dsp::builtin::DeEsser;

constexpr float kRate = 48000.0f;

DeEsser prepared(const dsp::ParamMap& params) {
    DeEsser d;
    d.prepare(1024, kRate);
    d.set_params(params);
    return d;
}

// amp_low at low_hz plus amp_high at high_hz.
std::vector<float> two_tones(std::size_t n, float low_hz, float amp_low, float high_hz, float amp_high) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = float(i) / kRate;
        v[i] = amp_low * std::sin(2.0f * float(M_PI) * low_hz * t) + amp_high * std::sin(2.0f * float(M_PI) * high_hz * t);
    }
    return v;
}

// The amplitude of the component at hz over [from, to) (a single-bin projection onto sine and cosine).
float amplitude(const std::vector<float>& x, float hz, std::size_t from, std::size_t to) {
    double s = 0, c = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double ph = 2.0 * M_PI * hz * double(i) / kRate;
        s += x[i] * std::sin(ph);
        c += x[i] * std::cos(ph);
    }
    return float(2.0 * std::hypot(s, c) / double(to - from));
}

std::vector<float> run(DeEsser& d, std::vector<float> x) {
    std::vector<float> r = x;
    for (std::size_t at = 0; at < x.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, x.size() - at);
        d.process(std::span(x).subspan(at, n), std::span(r).subspan(at, n), {});
    }
    return x;
}

TEST(DeEsser, TurnsDownTheSibilantBandAndLeavesTheLowTone) {
    // 100 Hz and 12 kHz at -6 dBFS, split at 2 kHz so that neither tone leaks into the other band: the high
    // band is 34 dB over the -40 dB threshold, so the reduction is the amount.
    for (double amount : {3.0, 8.0, 24.0}) {
        DeEsser d = prepared({{"freq", 2000.0}, {"threshold_db", -40.0}, {"amount_db", amount}});
        const std::vector<float> in = two_tones(48000, 100.0f, 0.5f, 12000.0f, 0.5f);
        const std::vector<float> out = run(d, in);
        EXPECT_NEAR(d.reduction(), float(amount), 1e-3) << amount;
        EXPECT_NEAR(d.tap()->meter(0), float(amount), 1e-3) << amount;
        // Over the last half second, a whole number of cycles of both tones.
        const float low_db = 20.0f * std::log10(amplitude(out, 100.0f, 24000, 48000) / 0.5f);
        const float high_db = 20.0f * std::log10(amplitude(out, 12000.0f, 24000, 48000) / 0.5f);
        EXPECT_NEAR(low_db, 0.0f, 0.05f) << amount;
        EXPECT_NEAR(high_db, -float(amount), 0.1f) << amount;
    }
}

TEST(DeEsser, QuietHighBandOrZeroAmountPassesUnchanged) {
    struct Case {
        dsp::ParamMap params;
        float high_amp;
    };
    const Case cases[] = {
        {{}, 0.01f},                     // the 8 kHz band stays below -30 dB
        {{{"amount_db", 0.0}}, 0.5f},    // far above, but nothing may be removed
        {{{"threshold_db", 0.0}}, 0.5f}, // -6 dB never crosses 0 dB
    };
    // The crossover's bands add up to an all-pass: every frequency keeps its level (its phase turns near the
    // split). Measured over the last 0.1 s, a whole number of cycles of both tones.
    for (const Case& k : cases) {
        DeEsser d = prepared(k.params);
        const std::vector<float> in = two_tones(9600, 300.0f, 0.5f, 8000.0f, k.high_amp);
        const std::vector<float> out = run(d, in);
        EXPECT_EQ(d.reduction(), 0.0f) << k.high_amp;
        EXPECT_NEAR(amplitude(out, 300.0f, 4800, 9600), 0.5f, 1e-4f) << k.high_amp;
        EXPECT_NEAR(amplitude(out, 8000.0f, 4800, 9600), k.high_amp, 1e-4f * k.high_amp / 0.01f) << k.high_amp;
    }
}

TEST(DeEsser, FullReductionCutsNoFrequencyDeeperThanTheAmountNorBelowTheSplit) {
    // A 11 kHz tone 54 dB over the threshold holds the reduction at 8 dB while a quiet probe tone measures the
    // response at each frequency around the 6 kHz split: nothing an octave or more below it moves more than
    // 1 dB, and no frequency goes down more than the 8 dB asked for.
    struct Probe {
        float hz;
        float least_db;  // the response must stay above this
        float most_db;   // and at or below this
    };
    const Probe probes[] = {{500.0f, -0.1f, 0.01f},  {1000.0f, -0.1f, 0.01f}, {2000.0f, -0.3f, 0.01f},
                            {3000.0f, -1.0f, 0.01f}, {4000.0f, -8.0f, 0.01f}, {5000.0f, -8.0f, 0.01f},
                            {6000.0f, -8.0f, 0.01f}, {8000.0f, -8.0f, -4.0f}, {9000.0f, -8.0f, -5.0f}};
    for (const Probe& p : probes) {
        DeEsser d = prepared({{"freq", 6000.0}, {"threshold_db", -60.0}, {"amount_db", 8.0}});
        const std::vector<float> in = two_tones(48000, p.hz, 0.01f, 11000.0f, 0.5f);
        const std::vector<float> out = run(d, in);
        ASSERT_NEAR(d.reduction(), 8.0f, 1e-3f);
        const float response_db = 20.0f * std::log10(amplitude(out, p.hz, 24000, 48000) / 0.01f);
        RecordProperty(std::string("response_db_at_") + std::to_string(int(p.hz)), std::to_string(response_db));
        EXPECT_GE(response_db, p.least_db) << p.hz << " Hz";
        EXPECT_LE(response_db, p.most_db) << p.hz << " Hz";
    }
}

TEST(DeEsser, ReductionApproachesItsTargetBy0_995PerSample) {
    // Settle the envelope on a loud high band with nothing to remove, then allow 3 dB: the target is 3 dB from
    // the first sample on and the smoothed reduction follows 3 × (1 - 0.995^n).
    for (std::size_t n : {1u, 10u, 100u}) {
        DeEsser d = prepared({{"amount_db", 0.0}, {"threshold_db", -60.0}});
        run(d, two_tones(4800, 200.0f, 0.0f, 8000.0f, 0.5f));
        EXPECT_EQ(d.reduction(), 0.0f);
        d.set_params({{"amount_db", 3.0}, {"threshold_db", -60.0}});
        std::vector<float> l = two_tones(n, 200.0f, 0.0f, 8000.0f, 0.5f), r = l;
        d.process(l, r, {});
        EXPECT_NEAR(d.reduction(), 3.0f * (1.0f - std::pow(0.995f, float(n))), 1e-4) << n;
    }
}

TEST(DeEsser, MissingMapEqualsTheDefaults) {
    DeEsser a = prepared({});
    DeEsser b = prepared({{"freq", 6000.0}, {"threshold_db", -30.0}, {"amount_db", 8.0}});
    const std::vector<float> in = two_tones(4800, 440.0f, 0.3f, 7000.0f, 0.3f);
    EXPECT_EQ(run(a, in), run(b, in));
    EXPECT_GT(a.reduction(), 1.0f);
}

TEST(DeEsser, SilenceZeroBlocksAndReset) {
    DeEsser d = prepared({});
    run(d, two_tones(4800, 200.0f, 0.0f, 8000.0f, 0.5f));
    EXPECT_GT(d.reduction(), 1.0f);
    d.reset();
    EXPECT_EQ(d.reduction(), 0.0f);
    EXPECT_EQ(d.envelope(), 0.0f);
    d.process({}, {}, {});
    EXPECT_EQ(d.tap()->meter(0), 0.0f);
    EXPECT_NEAR(d.tap()->meter(1), -180.0f, 1e-3);  // the envelope's floor of 1e-9
    const std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(run(d, silence), silence);
}

TEST(DeEsser, ProcessSetParamsAndResetAllocateNothing) {
    DeEsser d = prepared({});
    const dsp::ParamMap params = dsp::default_params("deesser");
    std::vector<float> l = two_tones(1024, 200.0f, 0.3f, 8000.0f, 0.3f), r = l;
    korvane_test::AllocScope scope;
    for (int i = 0; i < 8; ++i) {
        d.set_params(params);
        d.process(l, r, {});
        d.reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
