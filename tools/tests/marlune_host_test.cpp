// The chord generator played through the unpinned bundle by the test host as a DAW plays a note effect ahead of
// an instrument: keys in, voiced chords out on the host's grid at its tempo, the instrument sounding them;
// random playing allocates nothing on the audio thread and leaves no note hanging; a state load, a key change,
// a reactivation or a restart of processing while a chord is held leaves no note hanging; parameter
// automation lands on the note struck at its frame at any block size however late the main thread is.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build_paths.h"
#include "dsp/records.h"
#include "marlune/proc.h"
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
    const char* keys[] = {"strum_ms", "arp", "voicing", "complexity", "arp_pattern", "outside", "accent",
                          "humanize_vel", "bass", "arp_rate", "layout", "mode", "latch", "key", "scale"};
    const double tops[] = {250, 6, 7, 4, 19, 2, 1, 1, 2, 2, 1, 1, 1, 11, 11};
    for (std::uint64_t f = 0; f < frames - 96000; f += 200 + rng() % 3000) {
        const int key = 30 + int(rng() % 60);
        script.push_back(note_at(rng() % 3 ? Kind::note_on : Kind::note_off, f, key, 0.1 + 0.9 * (rng() % 100) / 100.0));
        if (rng() % 8 == 0) {
            const std::size_t k = rng() % std::size(keys);
            script.push_back(param_at(f, keys[k], std::uniform_real_distribution<double>(0, tops[k])(rng)));
        }
    }
    // Then latch off and every key up, and time for the last notes to end.
    const std::uint64_t end = frames - 96000;
    script.push_back(param_at(end, "latch", 0));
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

// Note-ons minus note-offs per key, keys that balance left out.
std::map<int, int> unbalanced(const std::vector<host::OutEvent>& events) {
    std::map<int, int> open;
    for (const auto& e : events) {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) ++open[e.data1];
        if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) --open[e.data1];
    }
    std::erase_if(open, [](const auto& k) { return k.second == 0; });
    return open;
}

// A saved state of the plug-in with some of its text replaced (set, parameter values).
std::string saved_with(host::Session& s, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string saved = s.save_state().value_or("");
    for (const auto& [from, to] : edits) {
        const std::size_t at = saved.find(from);
        EXPECT_NE(at, std::string::npos) << from << " in " << saved;
        if (at != std::string::npos) saved.replace(at, from.size(), to);
    }
    return saved;
}

TEST_F(ChordHost, WhateverTheHostDoesWhileAChordIsHeldEveryNoteEnds) {
    enum class Between { state_load, key_change, reactivation, restart_processing };
    struct Case {
        const char* name;
        Between between;
        bool by_wildcard = false;  // the held key ends by a note-off for every key
    };
    const Case cases[] = {{"a state load with another set and key", Between::state_load},
                          {"a state load, then every key ends", Between::state_load, true},
                          {"a key change", Between::key_change},
                          {"deactivate and activate", Between::reactivation},
                          {"stop and start processing", Between::restart_processing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chords = session("marlune");
        ASSERT_TRUE(chords);
        const std::string other = saved_with(*chords, {{"deep-house", "classic-house"}, {"\"key\":9", "\"key\":2"}});
        const std::vector<float> silence(96000, 0.0f);
        host::RenderOptions opts;
        opts.block = 512;
        // A chord held across the change, and a second one struck after it.
        std::vector<host::ScriptEvent> first = {note_at(Kind::note_on, 24000, 48, 0.8)};
        std::vector<host::ScriptEvent> second;
        if (c.between == Between::state_load || c.between == Between::key_change) {
            if (c.between == Between::state_load) {
                host::ScriptEvent load;
                load.kind = Kind::load_state;
                load.frame = 48000;
                load.state = other;
                first.push_back(load);
            } else {
                first.push_back(param_at(48000, "key", 2));
            }
            first.push_back(note_at(Kind::note_on, 60000, 50, 0.8));
            first.push_back(note_at(Kind::note_off, 80000, 50, 0.0));
            first.push_back(note_at(Kind::note_off, 90000, c.by_wildcard ? -1 : 48, 0.0));
        } else {
            // The key is still down when the host stops; its release comes in the next run.
            second = {note_at(Kind::note_off, 100, 48, 0.0), note_at(Kind::note_on, 1000, 50, 0.8),
                      note_at(Kind::note_off, 9000, 50, 0.0)};
        }
        const host::RenderResult a = chords->render(silence, silence, first, opts);
        EXPECT_EQ(a.allocations, 0u);
        std::vector<host::OutEvent> all = a.events;
        ASSERT_GE(note_ons(a.events).size(), 5u);
        if (!second.empty()) {
            EXPECT_FALSE(unbalanced(a.events).empty());  // the chord still sounds when the host stops
            if (c.between == Between::reactivation) {
                chords->deactivate();
                ASSERT_TRUE(chords->activate(44100.0, 512));
            }
            const host::RenderResult b = chords->render(silence, silence, second, opts);
            EXPECT_EQ(b.allocations, 0u);
            // What the first run left sounding ends at the first frame of the next.
            std::size_t at_start = 0;
            for (const auto& e : b.events) at_start += e.frame == 0 && (e.status & 0xF0) == 0x80;
            EXPECT_EQ(at_start, c.between == Between::reactivation ? 5u : 0u);
            all.insert(all.end(), b.events.begin(), b.events.end());
        }
        EXPECT_GE(note_ons(all).size(), 8u);
        const auto open = unbalanced(all);
        for (const auto& [key, count] : open) ADD_FAILURE() << "key " << key << ": " << count << " more note-ons than note-offs";
        EXPECT_TRUE(none_hanging(all));
    }
}

// A host that ends the key it holds by wildcard (every key, every channel, every port, the note's id alone; as a
// note-off or a choke), or by the key's own note-off, ends the whole chord it brought: a note-off for each of its
// five notes at that frame, and the instrument behind falls silent after its release. The same for a key of the
// pass-through channel (16) struck twice, with two ids: one end names both strikes, and the note it passed on ends.
TEST_F(ChordHost, AChordEndsWhenTheHostEndsItsKeyByWildcard) {
    const std::vector<float> silence(72000, 0.0f);
    host::RenderOptions opts;
    opts.block = 480;
    struct Held {
        const char* name;
        int key, channel;
        std::vector<host::ScriptEvent> strikes;
        std::size_t ons;
    };
    host::ScriptEvent again = note_with_id(4800, 72, 8);
    again.channel = 15;
    host::ScriptEvent first = note_with_id(100, 72, 7);
    first.channel = 15;
    const Held helds[] = {{"a chord", 48, 0, {note_with_id(100, 48, 7)}, 5},
                          {"a pass-through key struck twice", 72, 15, {first, again}, 2}};
    for (const Held& held : helds) {
        std::vector<WildcardEnd> ends = wildcard_ends(24000, held.key, 7, held.channel);
        host::ScriptEvent own = note_at(Kind::note_off, 24000, held.key, 0.0);
        own.channel = held.channel;
        ends.push_back({"the key's own note-off", own});
        for (const WildcardEnd& end : ends) {
            SCOPED_TRACE(testing::Message() << held.name << ", " << end.name);
            auto chords = session("marlune");
            ASSERT_TRUE(chords);
            std::vector<host::ScriptEvent> script = held.strikes;
            script.push_back(end.event);
            const host::RenderResult r = chords->render(silence, silence, script, opts);
            EXPECT_EQ(r.allocations, 0u);
            const auto ons = note_ons(r.events);
            ASSERT_EQ(ons.size(), held.ons);
            std::vector<int> struck, ended;
            for (const auto& e : ons) struck.push_back(e.data1);
            for (const auto& e : r.events) {
                const int kind = e.status & 0xF0;
                // A strike of a sounding note ends it first.
                if ((kind == 0x80 || (kind == 0x90 && e.data2 == 0)) && e.frame != 4800) {
                    EXPECT_EQ(e.frame, 24000u) << int(e.data1);
                    ended.push_back(e.data1);
                }
            }
            std::sort(struck.begin(), struck.end());
            struck.erase(std::unique(struck.begin(), struck.end()), struck.end());
            std::sort(ended.begin(), ended.end());
            EXPECT_EQ(ended, struck);
            EXPECT_TRUE(unbalanced(r.events).empty());
            EXPECT_TRUE(none_hanging(r.events));
            auto synth = session("synth");
            ASSERT_TRUE(synth);
            const host::RenderResult sound = synth->render(silence, silence, host::notes_script(r.events), opts);
            EXPECT_GT(korvane_test::peak(sound.left, 12000, 24000), 0.05f);
            EXPECT_LT(korvane_test::peak(sound.left, 48000, 72000), 3.1623e-5f);  // -90 dBFS, two releases after
        }
    }
}

// The notes a render sends at one frame.
std::vector<host::OutEvent> ons_at(const std::vector<host::OutEvent>& events, std::uint64_t frame) {
    std::vector<host::OutEvent> out;
    for (const auto& e : note_ons(events)) {
        if (e.frame == frame) out.push_back(e);
    }
    return out;
}

// Whether every note's pitch class is a tone of the chord.
bool of_chord(const std::vector<host::OutEvent>& notes, const marlune::voicing::Chord& chord) {
    std::uint16_t mask = std::uint16_t(1u << chord.bass_pc);
    for (std::size_t i = 0; i < chord.count; ++i) mask |= std::uint16_t(1u << ((chord.root_pc + chord.semis[i]) % 12));
    return !notes.empty() &&
           std::all_of(notes.begin(), notes.end(), [&](const auto& n) { return (mask >> (n.data1 % 12)) & 1u; });
}

TEST_F(ChordHost, AutomationLandsOnTheNoteStruckAtItsFrameAtAnyBlockSizeHoweverLateTheMainThread) {
    std::string error;
    std::string other;
    {
        auto s = host::Session::create(*bundle, "marlune", error);
        ASSERT_TRUE(s) << error;
        other = saved_with(*s, {{"deep-house", "classic-house"}, {"\"key\":9", "\"key\":5"},
                                {"\"velocity\":0", "\"velocity\":30"}, {"\"scale\":4", "\"scale\":0"}});
    }
    // A chord before the changes, one a frame before them, one at their frame, and one after a state load
    // that brings another set, key and velocity.
    std::vector<host::ScriptEvent> script = {
        note_at(Kind::note_on, 1000, 48, 0.8),  note_at(Kind::note_off, 3000, 48, 0.0),
        note_at(Kind::note_on, 5006, 55, 0.8),  note_at(Kind::note_off, 5500, 55, 0.0),
        param_at(5007, "velocity", 20),         param_at(5007, "key", 2),
        note_at(Kind::note_on, 5007, 50, 0.8),  note_at(Kind::note_off, 9000, 50, 0.0),
        note_at(Kind::note_on, 12000, 53, 0.8), note_at(Kind::note_off, 14000, 53, 0.0),
    };
    host::ScriptEvent load;
    load.kind = Kind::load_state;
    load.frame = 12000;
    load.state = other;
    script.push_back(load);
    struct Case {
        std::uint32_t block;
        bool random;
        bool busy;  // the main thread serves the plug-in 20 ms late
    };
    const Case cases[] = {{512, false, false}, {1, false, false}, {32, false, false}, {512, true, false},
                          {512, false, true},  {1, false, true},  {32, false, true},  {64, true, true}};
    std::vector<host::OutEvent> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << (c.random ? " random" : "") << (c.busy ? " busy" : ""));
        auto chords = host::Session::create(*bundle, "marlune", error);
        ASSERT_TRUE(chords) << error;
        ASSERT_TRUE(chords->activate(48000.0, c.block));
        host::RenderOptions opts;
        opts.block = c.block;
        opts.random_blocks = c.random;
        opts.seed = 5;
        opts.main_thread_pause_us = c.busy ? 20000 : 200;
        const std::vector<float> silence(16000, 0.0f);
        const host::RenderResult r = chords->render(silence, silence, script, opts);
        EXPECT_EQ(r.allocations, 0u);
        EXPECT_EQ(r.frees, 0u);
        EXPECT_TRUE(none_hanging(r.events));
        for (const auto& e : ons_at(r.events, 1000)) EXPECT_EQ(e.data2, 102);
        for (const auto& e : ons_at(r.events, 5006)) EXPECT_EQ(e.data2, 102);
        ASSERT_FALSE(ons_at(r.events, 5007).empty());
        for (const auto& e : ons_at(r.events, 5007)) EXPECT_EQ(e.data2, 20);
        ASSERT_FALSE(ons_at(r.events, 12000).empty());
        for (const auto& e : ons_at(r.events, 12000)) EXPECT_EQ(e.data2, 30);
        // Key 50 plays main 2 of D dorian; key 53 main 4 of the loaded set in F major; key 55 still main 5 of
        // A dorian.
        auto map = [](const char* state, double key, double scale) {
            dsp::ParamMap p = dsp::default_params(dsp::records::marlune());
            p["key"] = key;
            p["scale"] = scale;
            return marlune::proc::build(p, marlune::proc::state_of(std::string(state)));
        };
        const auto a_dorian = map(R"({"set":"deep-house"})", 9, 4);
        const auto d_dorian = map(R"({"set":"deep-house"})", 2, 4);
        const auto f_major = map(R"({"set":"classic-house"})", 5, 0);
        EXPECT_TRUE(of_chord(ons_at(r.events, 5006), a_dorian.chords[4]));
        EXPECT_TRUE(of_chord(ons_at(r.events, 5007), d_dorian.chords[1]));
        EXPECT_FALSE(of_chord(ons_at(r.events, 5007), a_dorian.chords[1]));
        EXPECT_TRUE(of_chord(ons_at(r.events, 12000), f_major.chords[3]));
        // And every run sends the very same events.
        if (reference.empty()) {
            reference = r.events;
        } else {
            ASSERT_EQ(r.events.size(), reference.size());
            for (std::size_t i = 0; i < reference.size(); ++i) {
                EXPECT_EQ(r.events[i].frame, reference[i].frame) << i;
                EXPECT_EQ(r.events[i].status, reference[i].status) << i;
                EXPECT_EQ(r.events[i].data1, reference[i].data1) << i;
                EXPECT_EQ(r.events[i].data2, reference[i].data2) << i;
            }
        }
    }
}

}  // namespace
