// The bus compressor measured through its signal: the gain computer's worked numbers, the steps its ratio,
// attack and release snap to, the auto release and its hand-over when switched, keying and the key filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/classic/buscomp.h"
#include "support/signal.h"

namespace {

using dsp::classic::BusComp;

using korvane_test::db_to_lin;

BusComp prepared(const dsp::ParamMap& params, float rate = 48000.0f) {
    BusComp b;
    b.prepare(1024, rate);
    b.set_params(params);
    return b;
}

// Feeds a constant level for the given time in 10 ms blocks; answers the reduction meter.
float run(BusComp& b, float level, double seconds, const dsp::ProcessCtx& ctx = {}) {
    std::vector<float> l(480), r(480);
    for (int block = 0; block < int(seconds * 100.0 + 0.5); ++block) {
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), level);
        b.process(l, r, ctx);
    }
    return b.tap()->meter(0);
}

// Samples of a constant level until the reduction meter first reaches `target` dB (one-sample blocks).
int samples_until(BusComp& b, float level, float target, bool rising) {
    float l = level, r = level;
    for (int n = 1; n < 480000; ++n) {
        l = r = level;
        b.process({&l, 1}, {&r, 1}, {});
        const float g = b.tap()->meter(0);
        if (rising ? g >= target : g <= target) return n;
    }
    return -1;
}

TEST(BusComp, GainComputerWorkedNumbers) {
    struct Case {
        double ratio;
        float level_db, reduction_db;
    };
    const Case cases[] = {
        {4, -6.0f, 3.0f},       // 4 dB over -10 dB at 4:1
        {4, -10.0f, 0.28125f},  // the middle of the fixed 3 dB knee
        {4, -8.5f, 1.125f},     // the knee's top
        {4, -11.5f, 0.0f},      // its foot
        {2, -6.0f, 2.0f},
        {10, -6.0f, 3.6f},
        {6, -6.0f, 3.0f},   // snaps to 4
        {7, -6.0f, 3.6f},   // snaps to 10
        {0, -6.0f, 2.0f},   // snaps to 2
    };
    for (const Case& k : cases) {
        BusComp b = prepared({{"ratio", k.ratio}});
        EXPECT_NEAR(run(b, db_to_lin(k.level_db), 8.0), k.reduction_db, 2e-3) << k.ratio << " " << k.level_db;
    }
}

TEST(BusComp, MakeUpAndMixShapeTheOutput) {
    struct Case {
        double makeup_db, mix;
        float out_db;  // of a settled -6 dBFS input, 3 dB reduced
    };
    const Case cases[] = {{0, 1, -9.0f}, {6, 1, -3.0f}, {0, 0, -6.0f}, {18, 0, -6.0f}};
    for (const Case& k : cases) {
        BusComp b = prepared({{"makeup_db", k.makeup_db}, {"mix", k.mix}});
        run(b, db_to_lin(-6.0f), 8.0);
        std::vector<float> l(16, db_to_lin(-6.0f)), r = l;
        b.process(l, r, {});
        EXPECT_NEAR(20.0f * std::log10(l[15]), k.out_db, 2e-3) << k.makeup_db << " " << k.mix;
    }
}

TEST(BusComp, AttackAndReleaseSnapToTheirSteps) {
    // With auto release off a step of 3 dB target reduction rises (and later falls) by 1 - 1/e in one time
    // constant of the snapped time.
    struct Case {
        const char* key;
        double value, step_ms;
    };
    const Case cases[] = {{"attack_ms", 0.2, 0.3},  {"attack_ms", 2, 3},      {"attack_ms", 5, 3},
                          {"attack_ms", 20, 30},    {"attack_ms", 0.01, 0.1}, {"release_s", 0.45, 600},
                          {"release_s", 0.9, 1200}, {"release_s", 0.1, 100}};
    const float target = 3.0f * (1.0f - std::exp(-1.0f));
    for (const Case& k : cases) {
        BusComp b = prepared({{"auto_release", 0.0}, {k.key, k.value}});
        int n;
        if (std::string_view(k.key) == "attack_ms") {
            n = samples_until(b, db_to_lin(-6.0f), target, true);
        } else {
            run(b, db_to_lin(-6.0f), 4.0);
            n = samples_until(b, 0.0f, 3.0f - target, false);
        }
        EXPECT_NEAR(n, k.step_ms * 48.0, 1.0 + 0.01 * k.step_ms * 48.0) << k.key << " " << k.value;
    }
}

TEST(BusComp, AutoReleaseIsFastAfterHitsAndSlowUnderSustainedCompression) {
    struct Case {
        double seconds;   // of -6 dBFS (3 dB target reduction)
        float low, high;  // reduction 0.5 s after it stops
    };
    // A 20 ms hit drives only the fast envelope, gone within 0.5 s; five seconds build the slow one, which then
    // falls with its 1.2 s release: 3 exp(-0.5 / 1.2) = 1.98 dB.
    const Case cases[] = {{0.02, 0.0f, 0.15f}, {5.0, 1.9f, 2.0f}};
    for (const Case& k : cases) {
        BusComp b = prepared({});
        run(b, db_to_lin(-6.0f), k.seconds);
        const float g = run(b, 0.0f, 0.5);
        EXPECT_GE(g, k.low) << k.seconds;
        EXPECT_LE(g, k.high) << k.seconds;
        EXPECT_EQ(b.tap()->meter(2), g) << k.seconds;  // what is left is the slow envelope
    }
}

TEST(BusComp, SwitchingAutoReleaseCarriesTheReductionOn) {
    BusComp b = prepared({});
    run(b, db_to_lin(-6.0f), 5.0);
    const float held = run(b, 0.0f, 0.5);  // the slow envelope holds about 2 dB, the fast one almost nothing
    ASSERT_GT(held, 1.5f);

    // Off: the single envelope takes over the slow one's reduction, so the gain does not jump.
    b.set_params({{"auto_release", 0.0}, {"release_s", 1.2}});
    std::vector<float> l(48, db_to_lin(-40.0f)), r = l;
    b.process(l, r, {});
    EXPECT_NEAR(20.0f * std::log10(l[0]) + 40.0f, -held, 0.01f);
    EXPECT_NEAR(b.tap()->meter(0), held, 0.01f);
    EXPECT_EQ(b.tap()->meter(2), 0.0f);

    // Off, the slow envelope follows the single one down; back on, no old slow reduction returns.
    b.set_params({{"auto_release", 0.0}, {"release_s", 0.1}});
    const float low = run(b, 0.0f, 1.0);
    EXPECT_LT(low, 0.01f);
    b.set_params({{"auto_release", 1.0}});
    run(b, 0.0f, 0.01);
    EXPECT_LE(b.tap()->meter(0), low);
    EXPECT_LE(b.tap()->meter(2), low);
}

TEST(BusComp, SidechainKeysTheWholeBlockWhenItCoversIt) {
    struct Case {
        std::size_t key_len;
        bool keyed;
    };
    for (const Case& k : {Case{480, true}, Case{479, false}}) {
        BusComp b = prepared({{"threshold_db", -30.0}});
        std::vector<float> key(k.key_len, 0.5f);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        // A quiet main input, keyed by a loud key: only a key that covers the block ducks it.
        const float g = run(b, db_to_lin(-60.0f), 2.0, ctx);
        EXPECT_EQ(g > 10.0f, k.keyed) << k.key_len << ": " << g;
        EXPECT_EQ(b.tap()->meter(1), k.keyed ? 1.0f : 0.0f) << k.key_len;
    }
}

TEST(BusComp, KeyFilterSwitchesOnAbove20_5Hz) {
    // A DC key: unfiltered it ducks, filtered it is removed.
    struct Case {
        double hz;
        bool ducks;
    };
    for (const Case& k : {Case{20.0, true}, Case{20.5, true}, Case{21.0, false}, Case{150.0, false}}) {
        BusComp b = prepared({{"sc_hpf_hz", k.hz}, {"threshold_db", -30.0}});
        std::vector<float> key(480, 0.5f);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        const float g = run(b, db_to_lin(-60.0f), 2.0, ctx);
        EXPECT_EQ(g > 1.0f, k.ducks) << k.hz << " Hz: " << g;
    }
}

TEST(BusComp, PrepareAtANewRateRedesignsTheKeyFilter) {
    // An instance moved from 48 kHz to 96 kHz with the same settings plays as one made at 96 kHz.
    const dsp::ParamMap params = {{"sc_hpf_hz", 150.0}, {"threshold_db", -30.0}};
    BusComp moved = prepared(params);
    moved.prepare(1024, 96000.0f);
    moved.set_params(params);
    BusComp fresh = prepared(params, 96000.0f);
    std::vector<float> a(9600), b2;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.5f * std::sin(2.0f * float(M_PI) * 200.0f * float(i) / 96000.0f);
    b2 = a;
    std::vector<float> ra = a, rb = b2;
    moved.process(a, ra, {});
    fresh.process(b2, rb, {});
    EXPECT_EQ(a, b2);
}

}  // namespace
