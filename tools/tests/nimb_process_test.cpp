// The flagship synthesizer played through the unpinned bundle by the test host, as a DAW plays it: a chord at
// its pitches, a macro turning the output level, a song-locked LFO whatever the host's blocks, a long random
// run with notes, automation, a rack and a wavetable change that allocates nothing on the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/params.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "support/sound_kit.h"
#include "support/signal.h"

namespace {

using Kind = host::ScriptEvent::Kind;
constexpr double kRate = 48000;

double dest_value(std::string_view key) {
    const auto dests = dsp::nimb::dests();
    for (std::size_t v = 0; v < dests.size(); ++v) {
        if (dsp::nimb::rows()[dests[v]].name == key) return double(v + 1);
    }
    return 0;
}

using korvane_test::rms;

struct NimbHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    std::unique_ptr<host::Session> session(std::uint32_t max_frames, const std::string* state = nullptr) {
        std::string error;
        auto s = host::Session::create(*bundle, "nimb", error);
        EXPECT_TRUE(s != nullptr) << error;
        if (!s) return s;
        if (state) {
            EXPECT_TRUE(s->load_state(*state));
        }
        EXPECT_TRUE(s->activate(kRate, max_frames));
        return s;
    }
    host::RenderResult render(host::Session& s, std::size_t frames, const std::vector<host::ScriptEvent>& script,
                              std::uint32_t block, bool random = false) {
        const std::vector<float> silence(frames, 0.0f);
        host::RenderOptions opts;
        opts.block = block;
        opts.random_blocks = random;
        return s.render(silence, silence, script, opts);
    }
};

TEST_F(NimbHost, AChordPlaysAtItsPitches) {
    auto s = session(1024);
    ASSERT_TRUE(s);
    const int keys[] = {57, 61, 64};
    std::vector<host::ScriptEvent> script;
    for (int k : keys) script.push_back(note_at(Kind::note_on, 100, k));
    const host::RenderResult r = render(*s, 48000, script, 1024);
    EXPECT_EQ(r.allocations, 0u);

    // Peel the three strongest tones off the held chord, one after the other.
    std::vector<float> x(r.left.begin() + 4800, r.left.end());
    std::vector<double> found;
    for (int i = 0; i < 3; ++i) {
        const auto tone = korvane_test::strongest_tone(x, kRate, 0, x.size());
        const auto fit = korvane_test::fit_sine(x, tone.hz, kRate, 0, x.size());
        const double w = 2 * std::numbers::pi * tone.hz / kRate;
        for (std::size_t n = 0; n < x.size(); ++n) x[n] -= float(fit.amplitude * std::sin(w * double(n) + fit.phase));
        found.push_back(tone.hz);
        EXPECT_GT(fit.amplitude, 0.05);
    }
    std::sort(found.begin(), found.end());
    for (std::size_t i = 0; i < 3; ++i) {
        const double expected = 440.0 * std::exp2((keys[i] - 69) / 12.0);
        EXPECT_NEAR(found[i], expected, 0.2) << keys[i];
    }
}

TEST_F(NimbHost, AMacroTurnsTheOutputLevel) {
    auto s = session(512);
    ASSERT_TRUE(s);
    const std::vector<host::ScriptEvent> script = {
        param_at(0, "soft_clip", 0), param_at(0, "mod1_src", 15), param_at(0, "mod1_dst", dest_value("level_db")),
        param_at(0, "mod1_amt", 0.5), note_at(Kind::note_on, 64, 57), param_at(24000, "macro1", 1.0)};
    const host::RenderResult r = render(*s, 48000, script, 512);
    // Half the level's range in normalised units: -6 dB becomes 24 dB once the macro has settled.
    const double before = rms(r.left, 9600, 24000), after = rms(r.left, 33600, 48000);
    EXPECT_NEAR(20 * std::log10(after / before), 30.0, 0.1);
}

TEST_F(NimbHost, ASongLockedLfoFollowsTheSongWhateverTheBlocks) {
    // A square LFO a beat long on the output level: loud in the first half of every beat, quiet in the second,
    // wherever the note started and however the host cut its blocks.
    const std::vector<host::ScriptEvent> script = {
        param_at(0, "soft_clip", 0),   param_at(0, "lfo1_shape", 4), param_at(0, "lfo1_sync", 7),
        param_at(0, "lfo1_retrig", 0), param_at(0, "mod1_src", 5),   param_at(0, "mod1_dst", dest_value("level_db")),
        param_at(0, "mod1_amt", 0.25), note_at(Kind::note_on, 10007, 57)};
    std::vector<double> first;
    for (const auto& [block, random] : {std::pair{64u, false}, std::pair{1000u, false}, std::pair{777u, true}}) {
        auto s = session(1024);
        ASSERT_TRUE(s);
        const host::RenderResult r = render(*s, 96000, script, block, random);
        std::vector<double> levels;
        for (std::size_t beat = 1; beat < 4; ++beat) {
            const std::size_t at = beat * 24000;
            const double loud = rms(r.left, at + 2000, at + 10000), quiet = rms(r.left, at + 14000, at + 22000);
            EXPECT_NEAR(20 * std::log10(loud / quiet), 30.0, 0.5) << block << " beat " << beat;
            levels.push_back(loud);
        }
        if (first.empty()) first = levels;
        for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i] / first[i], 1.0, 0.01) << block;
    }
}

// The rack's distortion plays the voices a few frames late (its shaper runs oversampled), and the synthesizer
// tells the host whether the unit is on or off: while it is off a plain delay of as much stands in, so switching it
// while active asks for no restart. At the unit's mix 0 its note is the same note without the unit, sample for
// sample, in a session activated with it on (from a saved state) as in one activated with it off.
TEST_F(NimbHost, TheRackDistortionsDelayIsReportedAsLatency) {
    auto first = session(512);
    ASSERT_TRUE(first);
    const std::uint32_t latency = first->latency();
    EXPECT_GE(latency, 4u);
    // At mix 0 the unit's output is its dry path, delayed to meet the oversampled shaper.
    const host::RenderResult on =
        render(*first, 4800, {param_at(100, "fx_dist_on", 1), param_at(100, "fx_dist_mix", 0)}, 512);
    EXPECT_EQ(on.latency, latency);
    EXPECT_EQ(first->restart_requests(), 0u);
    const std::optional<std::string> state = first->save_state();
    ASSERT_TRUE(state);

    auto plain = session(512);
    auto dist = session(512, &*state);
    ASSERT_TRUE(plain && dist);
    EXPECT_EQ(dist->latency(), latency) << "at activation";
    // The saved state carries the mix, so it holds from the first frame (automation would glide there).
    const std::vector<host::ScriptEvent> script = {note_at(Kind::note_on, 4800, 57)};
    const host::RenderResult a = render(*plain, 24000, script, 512), b = render(*dist, 24000, script, 512);
    EXPECT_EQ(a.latency, latency);
    EXPECT_EQ(b.latency, latency);
    EXPECT_LT(max_difference(a.left, b.left), 1e-6f);
    // The note comes out exactly the latency after the frame that carried it.
    EXPECT_EQ(korvane_test::peak(std::span<const float>(a.left).subspan(4800, latency)), 0.0f);
    EXPECT_GT(korvane_test::peak(std::span<const float>(a.left).subspan(4800 + latency, 16)), 1e-4f);

    const host::RenderResult off = render(*dist, 4800, {param_at(100, "fx_dist_on", 0)}, 512);
    EXPECT_EQ(off.latency, latency);
    EXPECT_EQ(dist->restart_requests(), 0u);
}

TEST_F(NimbHost, RandomBlocksWithNotesAutomationAndATableChangeAllocateNothing) {
    // Eight voices into a rack of seven units, one of them moved in the chain while playing.
    std::vector<host::ScriptEvent> script = {param_at(0, "voices", 8),       param_at(0, "fx_dist_on", 1),
                                             param_at(0, "fx_filter_on", 1), param_at(0, "fx_chorus_on", 1),
                                             param_at(0, "fx_comp_on", 1),   param_at(0, "fx_delay_on", 1),
                                             param_at(0, "fx_reverb_on", 1), param_at(0, "fx_wah_on", 1),
                                             param_at(90000, "fx_dist_pos", 9)};
    std::uint32_t x = 12345;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    constexpr std::uint64_t kFrames = 330000;  // over 10,000 blocks of 1..64 frames
    for (std::uint64_t frame = 100; frame < kFrames; frame += 400 + next() % 2000) {
        const int key = 40 + int(next() % 36);
        script.push_back(note_at(Kind::note_on, frame, key));
        script.push_back(note_at(Kind::note_off, frame + 3000 + next() % 9000, key, 0));
        script.push_back(param_at(frame + 50, "filter1_cutoff", 300 + next() % 8000));
        script.push_back(param_at(frame + 70, "macro2", double(next() % 100) / 100.0));
        script.push_back(param_at(frame + 90, "fx_filter_cutoff", 500 + next() % 10000));
    }
    script.push_back(param_at(160000, "osc1_table", 12));  // a structural row: the runtime applies a whole map
    std::stable_sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });

    auto s = session(64);
    ASSERT_TRUE(s);
    const host::RenderResult r = render(*s, kFrames, script, 64, true);
    EXPECT_GE(r.blocks, 10000u);
    // The table change takes the table cache's lock on the audio thread (the one lock allowed there); the
    // instance has built and kept the table before, so it is only looked up.
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
    EXPECT_TRUE(std::all_of(r.left.begin(), r.left.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_GT(rms(r.left, 0, r.left.size()), 0.001);  // the auto-wah keeps the sines quiet
    EXPECT_EQ(s->param_value("osc1_table"), 12.0);
}

}  // namespace
