// The vocal tools played through the built bundle by the test host, as a DAW plays them: the pitch corrector
// takes the fixture's sung line in random host blocks, reports its look-ahead, allocates nothing on the audio
// thread and hands back the line in tune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/pitch_track.h"
#include "analysis/sung_notes.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "host_script.h"

namespace {

TEST(VocalHost, TunePlaysTheSungLineInTuneWithItsLatency) {
    std::string error;
    auto bundle = host::Bundle::open(KORVANE_BUNDLE_UNPINNED, error);
    ASSERT_TRUE(bundle) << error;
    host::Audio sung;
    ASSERT_TRUE(host::read_audio((testing_support::fixtures_dir() / "voice" / "sung.wav").string(), sung, error))
        << error;
    ASSERT_EQ(sung.sample_rate, 48000.0);

    struct Case {
        double mode;
        std::uint32_t latency;
    };
    for (const Case c : {Case{0.0, 0}, Case{1.0, 768}}) {
        auto s = host::Session::create(*bundle, "tune", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->activate(48000.0, 1024));
        // C major, the key of the line; the mode switch reaches the processor with the first block.
        const std::vector<host::ScriptEvent> script = {param_at(0, "follow_project", 0.0), param_at(0, "mode", c.mode)};
        host::RenderOptions opts;
        opts.block = 1024;
        opts.random_blocks = true;
        opts.seed = 11;
        const host::RenderResult out = s->render(sung.left, sung.left, script, opts);
        EXPECT_EQ(out.allocations, 0u);
        EXPECT_EQ(out.frees, 0u);
        EXPECT_EQ(out.latency, c.latency);
        EXPECT_EQ(s->latency(), c.latency);
        EXPECT_EQ(out.left, out.right);
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));

        std::vector<float> aligned(out.left.begin() + c.latency, out.left.end());
        const auto notes = analysis::notes_from_pitch(analysis::pitch_track(aligned, 48000.0f), 48000.0f);
        const int want[] = {60, 64, 67, 64, 69, 65, 62, 60};
        ASSERT_EQ(notes.size(), 8u);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].note, want[i]) << i + 1;
            // The note's median includes its glide in and the vibrato; the steady parts are checked closer in the
            // engine's tests.
            EXPECT_LT(std::abs(notes[i].cents), 8.0f) << "mode " << c.mode << ", note " << i + 1;
        }
        if (const char* dir = std::getenv("KORVANE_RENDER_DIR")) {
            host::Audio a{out.left, out.right, 48000.0};
            host::write_wav(std::string(dir) + "/tune_sung_mode" + std::to_string(int(c.mode)) + ".wav", a, error);
        }
    }
}

TEST(VocalHost, TheVocalToolsMapsCarryTheProjectEntries) {
    // The runtime adds the project's key and scale (unknown here) to the maps of the vocal tools; saving and
    // reloading keeps only the parameters.
    std::string error;
    auto bundle = host::Bundle::open(KORVANE_BUNDLE_UNPINNED, error);
    ASSERT_TRUE(bundle) << error;
    auto s = host::Session::create(*bundle, "tune", error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->activate(48000.0, 512));
    EXPECT_FALSE(s->param_id("_pkey").has_value());
    const auto saved = s->save_state();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->find("_pkey"), std::string::npos);
    EXPECT_EQ(saved->find("_pscale"), std::string::npos);
    EXPECT_TRUE(s->load_state(*saved));
}

}  // namespace
