// The tone effects (tube EQ, bass enhancer, amp simulator, saturator, retro box) played through the built
// bundle by the test host, as a DAW would play them: each activates, plays a guitar with automation in random
// host blocks without allocating on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "toskel_support.h"
#include "host_script.h"

namespace {

// Two seconds of the guitar DI (a synthetic pluck when the fixtures are not there).
std::vector<float> guitar() {
    host::Audio audio;
    std::string error;
    std::vector<float> x;
    if (host::read_audio((toskel_test::fixtures() / "guitar_di.wav").string(), audio, error) && audio.sample_rate == 48000.0) {
        x = audio.left;
    } else {
        x.resize(96000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.4 * std::exp(-double(i % 24000) / 6000.0) * std::sin(2 * M_PI * 110.0 * double(i) / 48000.0));
    }
    x.resize(96000, 0.0f);
    return x;
}

struct Case {
    const char* id;
    std::uint32_t latency;
    std::vector<host::ScriptEvent> automation;
    std::optional<std::uint32_t> latency_after{};  // where the automation changes it
};

const Case kCases[] = {
    {"tubeeq", 0, {param_at(20000, "low_freq", 3.0), param_at(50000, "high_boost_db", 8.0)}},
    {"bassenh", 0, {param_at(20000, "freq", 180.0), param_at(50000, "harmonics", 1.0)}},
    {"amp", 5, {param_at(20000, "model", 2.0), param_at(50000, "cab", 0.0)}},  // the oversampler's delay
    // The 4x chain's delay, at 2x as at 4x: the oversampling switched while playing leaves it where it is.
    {"saturator", 10, {param_at(20000, "mode", 7.0), param_at(50000, "oversample", 1.0)}, 10},
    {"retro", 288, {param_at(20000, "noise_type", 1.0), param_at(50000, "digital", 0.7)}},
};

struct ColorHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    std::unique_ptr<host::Session> session(const char* id) {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << id << ": " << error;
        return s;
    }
};

TEST_F(ColorHost, EachPlaysAutomatedInRandomBlocksWithoutAllocating) {
    const std::vector<float> in = guitar();
    for (const Case& k : kCases) {
        auto s = session(k.id);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->activate(48000.0, 2048)) << k.id;
        EXPECT_EQ(s->latency(), k.latency) << k.id;
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        opts.seed = 7;
        const host::RenderResult r = s->render(in, in, k.automation, opts);
        EXPECT_EQ(r.allocations, 0u) << k.id;
        EXPECT_EQ(r.frees, 0u) << k.id;
        EXPECT_EQ(r.latency, k.latency_after.value_or(k.latency)) << k.id;
        float peak = 0;
        for (float v : r.left) {
            ASSERT_TRUE(std::isfinite(v)) << k.id;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 1e-3f) << k.id;
        EXPECT_LT(peak, 8.0f) << k.id;
        for (const host::ScriptEvent& e : k.automation) EXPECT_EQ(s->param_value(e.key), e.value) << k.id << " " << e.key;
        EXPECT_TRUE(s->log_lines().empty()) << k.id << ": " << s->log_lines().front();
    }
}

}  // namespace
