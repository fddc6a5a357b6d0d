// The chord generator played through the unpinned bundle by the test host as a DAW plays a note effect ahead of
// an instrument: keys in, voiced chords out on the host's grid at its tempo, the instrument sounding them;
// random playing allocates nothing on the audio thread and leaves no note hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "support/signal.h"

namespace {

using Kind = host::ScriptEvent::Kind;

struct ChordHost : testing::Test {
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
        if (s) {
            EXPECT_TRUE(s->activate(48000.0, 512)) << id;
        }
        return s;
    }
};

std::vector<host::OutEvent> note_ons(const std::vector<host::OutEvent>& events) {
    std::vector<host::OutEvent> out;
    for (const auto& e : events) {
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) out.push_back(e);
    }
    return out;
}

// Per note, every note-on is followed by a note-off before the end.
bool none_hanging(const std::vector<host::OutEvent>& events) {
    std::map<int, bool> sounding;
    for (const auto& e : events) {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) sounding[e.data1] = true;
        if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) sounding[e.data1] = false;
    }
    return std::none_of(sounding.begin(), sounding.end(), [](const auto& s) { return s.second; });
}

TEST_F(ChordHost, KeysBecomeVoicedChordsThatAnInstrumentPlays) {
    // Main 1, 4 and 5 of the default set (Deep House in A dorian), a beat each at 120 bpm.
    const std::vector<host::ScriptEvent> keys = {
        note_at(Kind::note_on, 100, 48, 0.8),   note_at(Kind::note_off, 24000, 48, 0.0),
        note_at(Kind::note_on, 24000, 53, 0.8), note_at(Kind::note_off, 48000, 53, 0.0),
        note_at(Kind::note_on, 48000, 55, 0.8), note_at(Kind::note_off, 72000, 55, 0.0),
    };
    auto chords = session("marlune");
    ASSERT_TRUE(chords);
    const std::vector<float> silence(96000, 0.0f);
    host::RenderOptions opts;
    opts.block = 480;
    const host::RenderResult r = chords->render(silence, silence, keys, opts);
    EXPECT_EQ(r.allocations, 0u);
    const auto ons = note_ons(r.events);
    // Each key brings a whole chord (bass and four voices) at the key's own frame.
    ASSERT_EQ(ons.size(), 15u);
    const std::uint64_t starts[] = {100, 24000, 48000};
    for (std::size_t i = 0; i < ons.size(); ++i) EXPECT_EQ(ons[i].frame, starts[i / 5]) << i;
    EXPECT_EQ(ons[0].data1, 45);  // A2 under Am9
    EXPECT_TRUE(none_hanging(r.events));

    // Into the basic synthesizer: the chords sound from their frames and stop after the last release.
    auto synth = session("synth");
    ASSERT_TRUE(synth);
    const host::RenderResult sound = synth->render(silence, silence, host::notes_script(r.events), opts);
    EXPECT_EQ(sound.allocations, 0u);
    const std::vector<float> before(sound.left.begin(), sound.left.begin() + 100);
    const std::vector<float> during(sound.left.begin() + 2000, sound.left.begin() + 20000);
    const std::vector<float> after(sound.left.begin() + 90000, sound.left.end());
    EXPECT_EQ(korvane_test::peak(before), 0.0f);
    EXPECT_GT(korvane_test::rms(during), 0.01f);
    EXPECT_LT(korvane_test::peak(after), 0.05f * korvane_test::peak(during));  // released 0.375 s before
}

TEST_F(ChordHost, TheArpeggiatorFollowsTheHostsGridAndTempo) {
    // arp up at sixteenths while the transport plays at 100 bpm: a step every 7200 frames from the song's start.
    // The setting comes in a saved state, as a session brings it, before the plug-in is activated.
    std::string error;
    auto chords = host::Session::create(*bundle, "marlune", error);
    ASSERT_TRUE(chords) << error;
    std::string saved = chords->save_state().value_or("");
    const std::size_t at = saved.find("\"arp\":0");
    ASSERT_NE(at, std::string::npos) << saved;
    saved.replace(at, 7, "\"arp\":1");
    ASSERT_TRUE(chords->load_state(saved));
    ASSERT_TRUE(chords->activate(48000.0, 512));
    const std::vector<host::ScriptEvent> script = {note_at(Kind::note_on, 3000, 48, 0.8),
                                                   note_at(Kind::note_off, 60000, 48, 0.0)};
    const std::vector<float> silence(80000, 0.0f);
    host::RenderOptions opts;
    opts.block = 333;
    opts.tempo = 100.0;
    const host::RenderResult r = chords->render(silence, silence, script, opts);
    const auto ons = note_ons(r.events);
    ASSERT_GE(ons.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(ons[i].frame, 7200u * (i + 1)) << i;
    EXPECT_TRUE(none_hanging(r.events));
    EXPECT_EQ(r.allocations, 0u);
}

TEST_F(ChordHost, RandomKeysAndParametersAllocateNothingAndLeaveNoNoteHanging) {
    auto chords = session("marlune");
    ASSERT_TRUE(chords);
    std::mt19937 rng(3);
    const std::size_t frames = 48000 * 20;
    std::vector<host::ScriptEvent> script;
    // Not latch: parameter changes reach the plug-in through a map built on the main thread while the audio thread
    // renders faster than real time, so a latch switched off near the end could arrive after the render, on a
    // loaded machine, and leave the latched notes sounding. Latch has tests of its own.
    const char* keys[] = {"strum_ms", "arp", "voicing", "complexity", "arp_pattern", "outside", "accent",
                          "humanize_vel", "bass", "arp_rate", "layout", "mode"};
    const double tops[] = {250, 6, 7, 4, 19, 2, 1, 1, 2, 2, 1, 1};
    for (std::uint64_t f = 0; f < frames - 96000; f += 200 + rng() % 3000) {
        const int key = 30 + int(rng() % 60);
        script.push_back(note_at(rng() % 3 ? Kind::note_on : Kind::note_off, f, key, 0.1 + 0.9 * (rng() % 100) / 100.0));
        if (rng() % 8 == 0) {
            const std::size_t k = rng() % std::size(keys);
            script.push_back(param_at(f, keys[k], std::uniform_real_distribution<double>(0, tops[k])(rng)));
        }
    }
    // Then every key up, and time for the last notes to end.
    const std::uint64_t end = frames - 96000;
    for (int key = 30; key < 90; ++key) script.push_back(note_at(Kind::note_off, end + 1, key, 0.0));
    const std::vector<float> silence(frames, 0.0f);
    host::RenderOptions opts;
    opts.block = 1024;
    opts.random_blocks = true;
    const host::RenderResult r = chords->render(silence, silence, script, opts);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
    EXPECT_GT(note_ons(r.events).size(), 100u);
    EXPECT_TRUE(none_hanging(r.events));
}

}  // namespace
