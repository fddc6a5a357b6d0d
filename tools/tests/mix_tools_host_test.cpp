// The clipper, the multiband compressor, the transient shaper and the stereo imager played through the built
// bundle by the test host, as a DAW plays them: each activates with its latency, plays a WAV file in random
// block sizes with parameter automation, and allocates nothing on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/sound_kit.h"
#include "host_script.h"

namespace {

constexpr double kRate = 48000.0;


struct MixToolsHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    host::Audio in;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
        korvane_test::TempFolder dir;
        ASSERT_TRUE(host::write_wav(dir.file("in.wav"), programme(kRate), error)) << error;
        ASSERT_TRUE(host::read_audio(dir.file("in.wav"), in, error)) << error;
        ASSERT_EQ(in.left.size(), std::size_t(2 * kRate));
    }
    std::unique_ptr<host::Session> session(const std::string& id) {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << id << ": " << error;
        return s;
    }
};

TEST_F(MixToolsHost, EachPlaysAutomatedWithItsLatencyWithoutAllocating) {
    struct Case {
        const char* id;
        std::uint32_t latency;
        std::vector<host::ScriptEvent> script;
        const char* key;  // an automated key, and the value the saved state holds for it
        double saved;
    };
    const Case cases[] = {
        {"clipper", 48, {param_at(12000, "input_db", 12.0), param_at(50000, "shape", 0.0), param_at(70001, "delta", 0.7)},
         "delta", 1.0},  // a switch: 0.7 is stored as on
        {"multiband",
         0,
         {param_at(9000, "low_threshold_db", -40.0), param_at(30000, "low_ratio", 8.0),
          param_at(60000, "high_freq", 5000.0)},
         "low_ratio",
         8.0},
        {"transient", 0, {param_at(5000, "attack_db", 9.0), param_at(40000, "sustain_db", -7.5)}, "sustain_db", -7.5},
        {"imager", 0, {param_at(20000, "width", 1.8), param_at(45000, "mono_below", 150.0)}, "width", 1.8},
    };
    for (const Case& k : cases) {
        auto s = session(k.id);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->activate(kRate, 2048)) << k.id;
        EXPECT_EQ(s->latency(), k.latency) << k.id;
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        opts.seed = 5;
        const host::RenderResult played = s->render(in.left, in.right, k.script, opts);
        EXPECT_EQ(played.allocations, 0u) << k.id;
        EXPECT_EQ(played.frees, 0u) << k.id;
        EXPECT_EQ(played.latency, k.latency) << k.id;
        EXPECT_GT(played.blocks, 50u) << k.id;
        for (float v : played.left) ASSERT_TRUE(std::isfinite(v)) << k.id;
        EXPECT_EQ(s->param_value(k.key), k.saved) << k.id;
    }
}

}  // namespace
