// The EQ played through the bundle that lists every plug-in, by the test host as a DAW plays it: it activates
// with no latency and follows automation in random host blocks without allocating on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "toskel_support.h"
#include "host_script.h"
#include "support/signal.h"

namespace {

struct EqHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    std::vector<float> di;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
        host::Audio audio;
        ASSERT_TRUE(host::read_audio((toskel_test::fixtures() / "guitar_di.wav").string(), audio, error)) << error;
        // Two seconds from 0.25 s on (the recording opens with a quarter second of silence).
        ASSERT_GE(audio.left.size(), 12000u + 96000u);
        di.assign(audio.left.begin() + 12000, audio.left.begin() + 12000 + 96000);
    }
    std::unique_ptr<host::Session> session() {
        std::string error;
        auto s = host::Session::create(*bundle, "eq", error);
        EXPECT_TRUE(s) << error;
        return s;
    }
};

using korvane_test::rms;

TEST_F(EqHost, FollowsAutomationInRandomBlocksWithoutAllocating) {
    const std::vector<host::ScriptEvent> script = {
        param_at(0, "b1_on", 1),          param_at(0, "b1_gain", 9),        param_at(0, "b1_freq", 400),
        param_at(0, "b4_on", 1),          param_at(0, "b4_type", 3),        param_at(0, "b4_slope", 96),
        param_at(0, "b2_on", 1),          param_at(0, "b2_dyn_range", -8),  param_at(0, "b2_dyn_thresh", -50),
        param_at(12000, "b1_freq", 2500), param_at(20000, "b1_type", 7),    param_at(30000, "b3_place", 4),
        param_at(30000, "b3_on", 1),      param_at(30000, "b3_gain", -6),   param_at(40000, "solo_band", 2),
        param_at(50000, "solo_band", 0),  param_at(55000, "auto_gain", 1),  param_at(60000, "b4_slope", 6),
        param_at(70000, "b1_on", 0),      param_at(72000, "output_db", -12),
    };
    auto s = session();
    ASSERT_TRUE(s->activate(48000.0, 2048));
    EXPECT_EQ(s->latency(), 0u);
    host::RenderOptions opts;
    opts.block = 2048;
    opts.random_blocks = true;
    opts.seed = 7;
    const host::RenderResult r = s->render(di, di, script, opts);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
    EXPECT_EQ(r.latency, 0u);
    EXPECT_GT(r.blocks, 50u);
    for (float v : r.left) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(s->param_value("output_db"), -12.0);
    EXPECT_EQ(s->param_value("b4_slope"), 6.0);
    // The first half second is shaped (a 9 dB bell, a steep low cut), not the dry input.
    EXPECT_GT(std::abs(rms(r.left, 0, 12000) - rms(di, 0, 12000)), 0.05 * rms(di, 0, 12000));
    // Output trim: -12 dB from frame 72000 on (10 ms smoothing), beside a copy of the same render without it.
    std::vector<host::ScriptEvent> no_trim(script.begin(), script.end() - 1);
    auto t = session();
    ASSERT_TRUE(t->activate(48000.0, 2048));
    const host::RenderResult u = t->render(di, di, no_trim, opts);
    EXPECT_NEAR(20 * std::log10(rms(r.left, 80000, 96000) / rms(u.left, 80000, 96000)), -12.0, 0.01);
}

}  // namespace
