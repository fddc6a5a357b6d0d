// The mono/duo synthesizer played through the unpinned bundle by the test host: notes with the host's
// transport and tempo, nothing allocated on the audio thread, and a document saved under its legacy id that loads and plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "support/sound_kit.h"

namespace {

using Kind = host::ScriptEvent::Kind;

// Steady settings for pitch measurements: no drift, osc 1 alone, the filter open.
std::vector<host::ScriptEvent> steady() {
    return {param_at(0, "age", 0.0), param_at(0, "mix_osc2", 0.0), param_at(0, "cutoff", 12000.0),
            param_at(0, "env_amount", 0.0)};
}

struct SorvaHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    const std::vector<float> silence = std::vector<float>(96000, 0.0f);

    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    std::unique_ptr<host::Session> session(std::uint32_t max_frames = 2048) {
        std::string error;
        auto s = host::Session::create(*bundle, "com.korvane.sorva", error);
        EXPECT_TRUE(s) << error;
        if (s) {
            EXPECT_TRUE(s->activate(48000.0, max_frames));
        }
        return s;
    }
};

// The arpeggiator on the host's grid: at 90 bpm a 1/16 step is 8000 samples, and C4 and E4 alternate on it.
TEST_F(SorvaHost, ArpeggioFollowsTheHostTempoWithoutAllocating) {
    auto s = session();
    ASSERT_TRUE(s);
    std::vector<host::ScriptEvent> script = steady();
    script.push_back(param_at(0, "arp_on", 1.0));
    script.push_back(param_at(0, "delay_on", 1.0));
    script.push_back(param_at(0, "delay_mix", 0.05));
    script.push_back(param_at(0, "spring_on", 1.0));
    script.push_back(param_at(0, "spring_mix", 0.05));
    script.push_back(note_at(Kind::note_on, 0, 64));
    script.push_back(note_at(Kind::note_on, 0, 60));
    host::RenderOptions opts;
    opts.block = 1024;
    opts.random_blocks = true;
    opts.tempo = 90.0;
    opts.playing = true;
    const host::RenderResult r = s->render(silence, silence, script, opts);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
    EXPECT_EQ(r.latency, 24u);
    ASSERT_TRUE(std::all_of(r.left.begin(), r.left.end(), [](float v) { return std::isfinite(v); }));
    for (int step = 0; step < 10; ++step) {
        const std::size_t at = std::size_t(step) * 8000 + 24;
        const double want = step % 2 == 0 ? 261.6256 : 329.6276;
        EXPECT_NEAR(korvane_test::strongest_tone(r.left, 48000.0, at + 500, at + 3500).hz, want, 4.0) << step;
    }
}

// A document saved under the legacy id, written before the oscillators had octave rows: it loads into sorva
// and its oscillators play at 16', an octave below the note.
TEST_F(SorvaHost, LegacyStateLoadsAndPlays) {
    auto a = session();
    ASSERT_TRUE(a);
    host::RenderOptions opts;
    opts.block = 1024;
    a->render(silence, silence, steady(), opts);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    // The three octave entries go, each with its comma (std::regex draws false -Wmaybe-uninitialized warnings
    // from GCC 12 in the sanitizer build).
    std::string legacy = *saved;
    for (const char* key : {"\"osc1_octave\":", "\"osc2_octave\":", "\"osc3_octave\":"})
        for (std::size_t at; (at = legacy.find(key)) != std::string::npos;) {
            std::size_t end = legacy.find_first_of(",}", at);
            if (end != std::string::npos && legacy[end] == ',') ++end;
            legacy.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
    ASSERT_EQ(legacy.find("osc1_octave"), std::string::npos);
    const auto at = legacy.find("com.korvane.sorva");
    ASSERT_NE(at, std::string::npos);
    legacy.replace(at, std::string("com.korvane.sorva").size(), "com.korvane.floomar");

    std::string error;
    auto b = host::Session::create(*bundle, "com.korvane.sorva", error);
    ASSERT_TRUE(b) << error;
    ASSERT_TRUE(b->load_state(legacy));
    ASSERT_TRUE(b->activate(48000.0, 1024));
    const host::RenderResult r = b->render(silence, silence, {note_at(Kind::note_on, 0, 69)}, opts);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_NEAR(korvane_test::strongest_tone(r.left, 48000.0, 9600, 48000).hz, 220.0, 0.1);

    // Another plug-in's document is still refused.
    std::string other = legacy;
    other.replace(other.find("com.korvane.floomar"), std::string("com.korvane.floomar").size(), "com.korvane.synth");
    auto c = host::Session::create(*bundle, "com.korvane.sorva", error);
    ASSERT_TRUE(c) << error;
    EXPECT_FALSE(c->load_state(other));
}

}  // namespace
