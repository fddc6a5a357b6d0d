// The tail each effect reports, checked on rendered audio: after a burst of noise, the output from the end of
// the burst plus the latency plus the tail on stays 90 dB under the burst. Sounds that go on for ever (a frozen
// shimmer, the retro box's noise) report none.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "dsp/factory.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

constexpr float kRate = 48000.0f;

struct Case {
    const char* id;
    dsp::ParamMap edits;
    bool endless = false;
};

dsp::ParamMap settings(const char* id, const dsp::ParamMap& edits) {
    dsp::ParamMap params = dsp::default_params(id);
    EXPECT_TRUE(dsp::merge_params(id, params, edits).ok()) << id;
    return params;
}

TEST(Tails, TheOutputIsSilentOnceTheReportedTailHasPassed) {
    const Case cases[] = {
        {"compressor", {}},
        {"gate", {}},
        {"limiter", {}},
        {"eq", {{"b3_gain", 12.0}, {"b3_q", 10.0}}},
        {"saturator", {}},
        {"chorus", {{"feedback", 0.9}, {"mix", 1.0}}},
        {"flanger", {{"feedback", 0.95}, {"through_zero", 1.0}}},
        {"phaser", {{"feedback", 0.9}, {"mix", 1.0}}},
        {"delay", {{"time_ms", 300.0}, {"feedback", 0.7}, {"mix", 1.0}}},
        {"reverb", {{"algo", 2.0}, {"decay_s", 2.0}, {"mix", 1.0}}},
        {"reverb", {{"algo", 0.0}, {"size", 0.9}, {"mix", 1.0}}},
        {"shimmer", {{"decay_s", 2.0}, {"mix", 1.0}}},
        {"shifter", {{"feedback", 0.9}}},
        {"autowah", {{"res", 1.0}}},
        {"retro", {{"noise", 0.0}}},
        {"retro", {}, true},
        {"shimmer", {{"freeze", 1.0}}, true},
    };
    for (const Case& c : cases) {
        const dsp::ParamMap params = settings(c.id, c.edits);
        const std::optional<double> tail = dsp::tail_seconds(c.id, params);
        if (c.endless) {
            EXPECT_FALSE(tail.has_value()) << c.id;
            continue;
        }
        ASSERT_TRUE(tail.has_value()) << c.id;
        auto p = dsp::create(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        p->prepare(1024, kRate);
        p->set_params(params);
        const std::size_t burst = 24000;
        const std::size_t quiet_from = burst + p->latency() + std::size_t(std::ceil(*tail * kRate));
        const std::size_t total = quiet_from + 24000;
        std::vector<float> l = korvane_test::noise(total, 0.5f, 3), r = korvane_test::noise(total, 0.5f, 4);
        std::fill(l.begin() + burst, l.end(), 0.0f);
        std::fill(r.begin() + burst, r.end(), 0.0f);
        dsp::ProcessCtx ctx;
        ctx.sample_rate = kRate;
        for (std::size_t at = 0; at < total; at += 512) {
            const std::size_t n = std::min<std::size_t>(512, total - at);
            p->process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), ctx);
        }
        const float after = std::max(korvane_test::peak(l, quiet_from), korvane_test::peak(r, quiet_from));
        RecordProperty(std::string("tail_s_") + c.id + "_" + std::to_string(&c - cases), std::to_string(*tail));
        EXPECT_LT(korvane_test::db(after / 0.5), -90.0) << c.id << ": tail " << *tail << " s";
    }
}

TEST(Tails, AKeyTheMapLacksReadsAsItsRowsDefault) {
    for (const dsp::Registration& row : dsp::registry()) {
        const std::optional<double> full = dsp::tail_seconds(row.id, dsp::default_params(row.id));
        EXPECT_EQ(dsp::tail_seconds(row.id, {}), full) << row.id;
    }
}

TEST(Tails, InstrumentsReportNone) {
    for (const char* id : {"synth", "sorva", "nimb", "drums"}) {
        EXPECT_FALSE(dsp::tail_seconds(id, dsp::default_params(id)).has_value()) << id;
    }
}

}  // namespace
