// The chorus, phaser, flanger, tremolo, reverb and delay played through the unpinned bundle by the test host,
// as a DAW plays them: a guitar DI with parameter automation, a running transport with a tempo, random host
// block sizes; nothing allocates on the audio thread and the reported latency follows the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "host_script.h"

namespace {

std::vector<float> guitar_di(double& rate) {
    const auto path = testing_support::fixtures_dir() / "nam" / "guitar_di.wav";
    host::Audio audio;
    std::string error;
    if (!host::read_audio(path.string(), audio, error)) return {};
    rate = audio.sample_rate;
    audio.left.resize(std::min<std::size_t>(audio.left.size(), std::size_t(4.0 * rate)));  // four seconds
    return audio.left;
}

TEST(TimeEffectsHost, PlayAndAutomateWithoutAllocating) {
    struct Case {
        const char* id;
        std::vector<host::ScriptEvent> script;  // the last values also go into the saved state
        std::uint32_t latency;                  // after the script
    };
    const Case cases[] = {
        {"chorus", {param_at(30000, "depth_ms", 6.0), param_at(90000, "feedback", 0.5)}, 0},
        {"phaser", {param_at(20000, "sync", 0.5), param_at(70000, "stages", 10.0)}, 0},
        // Through-zero switched on while active asks for a restart: until then the plain flanger plays on at the
        // latency read at activation.
        {"flanger", {param_at(40000, "through_zero", 1.0), param_at(80000, "sync", 2.0)}, 0},
        {"tremolo", {param_at(10000, "sync", 0.25), param_at(60000, "shape", 2.0), param_at(61000, "phase", 180.0)},
         0},
        {"reverb", {param_at(30000, "algo", 5.0), param_at(50000, "decay_s", 6.0), param_at(90000, "predelay_sync", 0.25)},
         0},
        {"delay", {param_at(25000, "sync", 0.75), param_at(60000, "style", 4.0), param_at(100000, "duck", 0.6)}, 0},
    };
    double rate = 48000.0;
    const std::vector<float> in = guitar_di(rate);
    ASSERT_FALSE(in.empty()) << "guitar DI fixture missing";
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;

    for (const Case& c : cases) {
        auto a = host::Session::create(*bundle, c.id, error);
        ASSERT_TRUE(a) << c.id << ": " << error;
        ASSERT_TRUE(a->activate(rate, 2048)) << c.id;
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        opts.seed = 11;
        opts.tempo = 100.0;
        opts.playing = true;
        const host::RenderResult played = a->render(in, in, c.script, opts);
        EXPECT_EQ(played.allocations, 0u) << c.id;
        EXPECT_EQ(played.frees, 0u) << c.id;
        EXPECT_EQ(played.latency, c.latency) << c.id;
        ASSERT_EQ(played.left.size(), in.size()) << c.id;
        EXPECT_GT(max_difference(played.left, in), 0.01f) << c.id << " changes the sound";
        for (const host::ScriptEvent& e : c.script) EXPECT_EQ(a->param_value(e.key), e.value) << c.id << " " << e.key;

    }
}

}  // namespace
