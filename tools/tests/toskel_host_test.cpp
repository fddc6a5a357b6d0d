// The amp-capture player through the pinned bundle, driven by the test host: captures loaded by the player's
// own command play exactly as the offline renderer plays the same rig.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_paths.h"
#include "commands/router.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "state.h"
#include "toskel/rig/render.h"
#include "toskel/rig/rig.h"
#include "toskel_support.h"

namespace {

namespace fs = std::filesystem;
using toskel_test::fixtures;
using toskel_test::load_capture;
using toskel_test::saved_document;

struct ToskelHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    std::vector<float> di;
    void SetUp() override {
        if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
        setenv("KORVANE_SETTINGS_DIR", (fs::temp_directory_path() / ("korvane-toskel-host-" + std::to_string(getpid()))).c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle, error);
        ASSERT_TRUE(bundle) << error;
        host::Audio audio;
        ASSERT_TRUE(host::read_audio((fixtures() / "input.wav").string(), audio, error)) << error;
        // 0.75 s around the first note (the recording starts with a second of silence); short, so the sanitizer
        // build stays quick.
        ASSERT_GE(audio.left.size(), 72000u);
        di.assign(audio.left.begin() + 36000, audio.left.begin() + 72000);
    }
    std::unique_ptr<host::Session> play(const std::string& doc, double rate, std::uint32_t block, host::RenderResult& out,
                                        const std::vector<float>& input) {
        std::string error;
        auto s = host::Session::create(*bundle, "toskel", error);
        EXPECT_TRUE(s) << error;
        EXPECT_TRUE(s->load_state(doc));
        EXPECT_TRUE(s->activate(rate, block));
        host::RenderOptions o;
        o.block = block;
        out = s->render(input, input, {}, o);
        return s;
    }
};

// A state loaded before playing is the rig of the very first sample: the output, with the reported latency
// removed, is the renderer's output of the same rig for the whole input.
TEST_F(ToskelHost, EveryFixtureCapturePlaysAsTheRendererPlaysIt) {
    constexpr std::uint32_t kBlock = 512;
    for (const char* name : {"wavenet.nam", "lstm.nam", "feather.nam", "lite.nam", "my_model.nam"}) {
        SCOPED_TRACE(name);
        const std::string rig_state = load_capture(fixtures() / name);
        ASSERT_FALSE(rig_state.empty());
        host::RenderResult r;
        auto s = play(saved_document(rig_state), 48000.0, kBlock, r, di);
        const std::uint32_t latency = s->latency();
        auto rig = toskel::rig::Rig::parse(rig_state);
        ASSERT_TRUE(rig);
        std::array<float, toskel::rig_runtime::kToneKnobs> knobs{0, 0, 0, 0, 0, 0, 1, 0, 0};
        const std::vector<float> want = toskel::rig::render(*rig, knobs, di, 48000.0f);
        double worst = 0.0, peak = 0.0;
        for (std::size_t i = 0; i + latency < di.size(); ++i) {
            worst = std::max(worst, std::abs(double(r.left[latency + i]) - double(want[i])));
            peak = std::max(peak, std::abs(double(want[i])));
        }
        EXPECT_GT(peak, 1e-3);
        EXPECT_LE(worst, 1e-5 * peak) << "latency " << latency;
    }
}

TEST_F(ToskelHost, A48kHzCaptureAtA44kHzHostGoesThroughTheBridge) {
    const std::string rig_state = load_capture(fixtures() / "feather.nam");
    host::RenderResult r;
    auto s = play(saved_document(rig_state), 44100.0, 512, r, di);
    EXPECT_EQ(s->latency(), 34u);
    float peak = 0.0f;
    for (float v : r.left) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 1e-3f);
}

// The loaded rig was installed before the audio thread saw the processor.
TEST_F(ToskelHost, PlayingAllocatesNothing) {
    const std::string rig_state = load_capture(fixtures() / "feather.nam");
    host::RenderResult r;
    auto s = play(saved_document(rig_state), 48000.0, 512, r, di);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
}

}  // namespace
