// The gate measured through its output: opening at the threshold, the hold length, the closed floor, keying.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/builtin/gate.h"
#include "support/alloc_count.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

using dsp::builtin::Gate;

float db_to_lin(double db) { return korvane_test::db_to_lin(float(db)); }

Gate prepared(const dsp::ParamMap& params) {
    Gate g;
    g.prepare(1024, 48000.0f);
    g.set_params(params);
    return g;
}

// Feeds a constant level for many blocks and answers the settled attenuation meter (dB, 0 when open). The
// one-pole release stalls a few float steps short of the floor, hence the tolerance kSettled.
constexpr float kSettled = 0.01f;

float settled_attenuation(Gate& g, float level, const dsp::ProcessCtx& ctx = {}) {
    std::vector<float> l(1024), r(1024);
    for (int block = 0; block < 200; ++block) {
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), level);
        g.process(l, r, ctx);
    }
    return g.tap()->meter(0);
}

TEST(Gate, StaysOpenForExactlyTheHoldLength) {
    struct Case {
        double hold_ms;
        std::size_t hold_samples;
    };
    for (const Case& k : {Case{0.0, 0}, Case{1.0, 48}, Case{60.0, 2880}, Case{-5.0, 0}}) {
        Gate g = prepared({{"threshold_db", -20.0}, {"hold_ms", k.hold_ms}});
        std::vector<float> l(9000, 1e-3f), r(9000, 1e-3f);
        ASSERT_EQ(g.hold_length(), k.hold_samples) << k.hold_ms;
        // 100 samples exactly at the threshold (which opens), then a quiet signal below it.
        const float at = db_to_lin(-20.0);
        const float quiet = 1e-3f;
        std::fill(l.begin(), l.begin() + 100, at);
        std::fill(r.begin(), r.begin() + 100, at);
        const std::vector<float> in = l;
        g.process(l, r, {});
        // The level detector holds the last loud sample for 25 ms, then the hold runs.
        ASSERT_EQ(g.detector_hold(), 1200u);
        const std::size_t open = 100 + g.detector_hold() + k.hold_samples;
        for (std::size_t i = 0; i < open; ++i) ASSERT_EQ(l[i], in[i]) << k.hold_ms << " ms, " << i;
        // The first sample after the hold already moves towards the floor with the release coefficient.
        EXPECT_LT(l[open], quiet) << k.hold_ms;
        EXPECT_LT(l[8999], l[open]) << k.hold_ms;
    }
}

TEST(Gate, AToneAboveTheThresholdPassesWithoutChatter) {
    // A tone 5 dB over the threshold with no hold and fast times: the gate stays open through every cycle, so
    // it adds no distortion (a detector on each sample's magnitude opened and closed inside each cycle, 5.3 %
    // THD at 100 Hz). THD from harmonics 2 to 10 over the last half second, a whole number of cycles.
    for (float hz : {20.0f, 100.0f, 1000.0f}) {
        Gate g = prepared({{"threshold_db", -35.0}, {"attack_ms", 0.1}, {"release_ms", 5.0}, {"hold_ms", 0.0}});
        const float a = db_to_lin(-30.0);
        std::vector<float> l(48000), r;
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = a * std::sin(2.0f * float(M_PI) * hz * float(i) / 48000.0f);
        r = l;
        for (std::size_t at = 0; at < l.size(); at += 240) {
            g.process(std::span(l).subspan(at, 240), std::span(r).subspan(at, 240), {});
        }
        const std::span<const float> tail(l.data() + 24000, 24000);
        const double fundamental = korvane_test::amplitude_at(tail, hz, 48000.0);
        double harmonics = 0.0;
        for (int h = 2; h <= 10; ++h) harmonics += std::pow(korvane_test::amplitude_at(tail, hz * h, 48000.0), 2.0);
        RecordProperty(std::string("thd_percent_at_") + std::to_string(int(hz)),
                       std::to_string(100.0 * std::sqrt(harmonics) / fundamental));
        EXPECT_LT(std::sqrt(harmonics) / fundamental, 0.001) << hz << " Hz";
        EXPECT_NEAR(fundamental, a, 1e-3 * a) << hz << " Hz";
    }
}

TEST(Gate, ClosedGainSettlesAtTheRange) {
    struct Case {
        double range_db;
        float attenuation_db;
    };
    for (const Case& k : {Case{-40.0, 40.0f}, Case{-80.0, 80.0f}, Case{-12.5, 12.5f}, Case{0.0, 0.0f}}) {
        Gate g = prepared({{"range_db", k.range_db}, {"hold_ms", 0.0}});
        EXPECT_NEAR(settled_attenuation(g, 1e-4f), k.attenuation_db, kSettled) << k.range_db;
        // A level above the threshold opens it again, fully.
        EXPECT_NEAR(settled_attenuation(g, 0.5f), 0.0f, 1e-4) << k.range_db;
    }
}

TEST(Gate, RangeZeroNeverAttenuates) {
    Gate g = prepared({{"range_db", 0.0}, {"hold_ms", 0.0}});
    std::vector<float> l(4096), r(4096);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = (i < 200 ? 0.5f : 1e-5f) * std::sin(0.01f * float(i));
    const std::vector<float> in = l;
    g.process(l, r, {});
    EXPECT_EQ(l, in);
}

TEST(Gate, MissingMapTakesTheDefaults) {
    Gate g = prepared({});
    EXPECT_EQ(g.hold_length(), 2880u);  // 60 ms at 48 kHz
    // -45 dB opens (at the threshold), a little below closes to -40 dB.
    EXPECT_NEAR(settled_attenuation(g, db_to_lin(-45.0)), 0.0f, 1e-4);
    EXPECT_NEAR(settled_attenuation(g, db_to_lin(-46.0)), 40.0f, kSettled);

    // The attack (1 ms) takes a closed gate to within 1/e of open in 48 samples.
    std::vector<float> l(48, 0.5f), r(48, 0.5f);
    g.process(l, r, {});
    const float closed = 0.01f;
    EXPECT_NEAR(g.gain(), 1.0f - (1.0f - closed) * std::exp(-1.0f), 1e-3);
}

TEST(Gate, SidechainKeyDecides) {
    struct Case {
        float main, key;
        bool open;
    };
    // Threshold -45 dB: the key's level opens or closes the gate whatever the main input does.
    for (const Case& k : {Case{1e-5f, 0.5f, true}, Case{0.5f, 1e-5f, false}}) {
        Gate g = prepared({{"hold_ms", 0.0}});
        std::vector<float> key(1024, k.key);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        const float att = settled_attenuation(g, k.main, ctx);
        EXPECT_NEAR(att, k.open ? 0.0f : 40.0f, kSettled) << k.main << " / " << k.key;
        EXPECT_EQ(g.tap()->meter(1), 1.0f);
    }
}

TEST(Gate, ShortSidechainIsIgnored) {
    Gate g = prepared({{"hold_ms", 0.0}});
    std::vector<float> key(100, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    // A quiet main input keys itself and closes, although the (too short) key is loud.
    EXPECT_NEAR(settled_attenuation(g, 1e-5f, ctx), 40.0f, kSettled);
    EXPECT_EQ(g.tap()->meter(1), 0.0f);
}

TEST(Gate, ZeroLengthBlockAndResetLeaveGainAlone) {
    Gate g = prepared({{"hold_ms", 0.0}});
    settled_attenuation(g, 0.0f);  // silence closes it
    const float closed = g.gain();
    std::vector<float> key(4, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    g.process({}, {}, ctx);
    EXPECT_EQ(g.gain(), closed);
    EXPECT_EQ(g.tap()->meter(1), 1.0f);
    g.reset();
    EXPECT_EQ(g.gain(), 1.0f);
}

TEST(Gate, ProcessSetParamsAndResetAllocateNothing) {
    Gate g = prepared({});
    const dsp::ParamMap params = dsp::default_params("gate");
    std::vector<float> l(1024, 0.5f), r(1024, 0.5f), key(1024, 0.1f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    korvane_test::AllocScope scope;
    for (int i = 0; i < 8; ++i) {
        g.set_params(params);
        g.process(l, r, i % 2 ? ctx : dsp::ProcessCtx{});
        g.reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
