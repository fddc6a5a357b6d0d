// How a host's note ends reach the plug-ins through the built bundle: an end ends exactly the notes it names (a
// key struck twice once, an id nobody holds nothing, a note struck without an id by its key and channel, ids
// forgotten at a reset), ends find room in the densest block, and seeded sequences of notes, ends of every form,
// resets and dense blocks render as the same sequence with each end written out as exact MIDI note-offs.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "host_script.h"
#include "support/fixtures.h"
#include "support/signal.h"

namespace {

using Kind = host::ScriptEvent::Kind;
using korvane_test::peak;

constexpr float kSilent = 3.1623e-5f;     // -90 dBFS
constexpr float kSame = 1e-5f;            // -100 dBFS
constexpr std::uint64_t kReleased = 24000;  // the synthesizer's release, twice, at 48 kHz

using NoteEndsHost = BundleHost;

// A note-on; a MIDI one carries no id.
host::ScriptEvent note_on(std::uint64_t frame, int key, int channel, std::int32_t id, bool midi = false) {
    host::ScriptEvent e = note_with_id(frame, key, midi ? -1 : id);
    e.channel = channel;
    e.midi = midi;
    return e;
}

// A note-off (or choke) naming key, channel and id; -1 is the wildcard of each (the port follows the key).
host::ScriptEvent note_end(std::uint64_t frame, int key, int channel, std::int32_t id, bool choke = false) {
    host::ScriptEvent e = note_at(Kind::note_off, frame, key, 0.0);
    e.channel = channel;
    e.port = key < 0 ? -1 : 0;
    e.note_id = id;
    e.choke = choke;
    return e;
}

host::ScriptEvent reset_at(std::uint64_t frame) {
    host::ScriptEvent e;
    e.kind = Kind::reset;
    e.frame = frame;
    return e;
}

// Each case of a note the host ends or does not: the synthesizer sounds until the named end and is silent after
// its release, or sounds on.
TEST_F(NoteEndsHost, AnEndEndsTheNoteItNamesAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<host::ScriptEvent> script;
        bool sounds_on;  // after frame 24000 + the release
    };
    std::vector<host::ScriptEvent> dense;  // 2 x 2048 note-ons in the block's first 1024 frames, then every key off
    for (int i = 0; i < 4096; ++i) dense.push_back(note_on(std::uint64_t(i / 4), i % 128, (i / 128) % 16, i));
    dense.push_back(note_end(1023, -1, -1, -1));
    std::vector<host::ScriptEvent> repeated;  // ids 1 to 32, then 1 again and 100
    for (int i = 1; i <= 32; ++i) repeated.push_back(note_on(std::uint64_t(i) * 100, 60, 0, i));
    repeated.push_back(note_on(4000, 60, 0, 1));
    repeated.push_back(note_on(4100, 60, 0, 100));
    const auto then = [](std::vector<host::ScriptEvent> script, const host::ScriptEvent& e) {
        script.push_back(e);
        return script;
    };
    const Case cases[] = {
        {"a key struck twice, every key off", {note_on(0, 60, 0, 1), note_on(4800, 60, 0, 2), note_end(24000, -1, -1, -1)},
         false},
        {"a key struck twice, a key-only off", {note_on(0, 60, 0, 1), note_on(4800, 60, 0, 2), note_end(24000, 60, 0, -1)},
         false},
        {"the 4097th event of a dense block, every key off", dense, false},
        {"a note, a reset, the key struck again, the old id's off",
         {note_on(0, 60, 0, 7), reset_at(4800), note_on(9600, 60, 0, 9), note_end(24000, 60, 0, 7)}, true},
        {"a note, a reset, the key struck again, the old id alone",
         {note_on(0, 60, 0, 7), reset_at(4800), note_on(9600, 60, 0, 9), note_end(24000, -1, -1, 7)}, true},
        {"a note, a reset, the key struck again, the new id's off",
         {note_on(0, 60, 0, 7), reset_at(4800), note_on(9600, 60, 0, 9), note_end(24000, 60, 0, 9)}, false},
        {"an exact off naming a wrong id", {note_on(4800, 60, 0, 7), note_end(24000, 60, 0, 99)}, true},
        {"a choke naming a wrong id", {note_on(4800, 60, 0, 7), note_end(24000, 60, 0, 99, true)}, true},
        {"a wrong id, then the right one", {note_on(4800, 60, 0, 7), note_end(12000, 60, 0, 99), note_end(24000, 60, 0, 7)},
         false},
        {"a note struck without an id, an off carrying one", {note_on(4800, 60, 0, -1), note_end(24000, 60, 0, 5)}, false},
        {"a MIDI note, a choke carrying an id", {note_on(4800, 60, 0, -1, true), note_end(24000, 60, 0, 5, true)}, false},
        {"ids 1 to 32, 1 again and 100, the off naming 1", then(repeated, note_end(24000, 60, 0, 1)), false},
        {"ids 1 to 32, 1 again and 100, the off naming 2", then(repeated, note_end(24000, 60, 0, 2)), true},
        {"a note struck without an id, the key on every channel with an id nobody holds",
         {note_on(4800, 60, 0, -1), note_end(24000, 60, -1, 5)}, true},
        {"a MIDI note, a choke of the key on every channel with an id nobody holds",
         {note_on(4800, 60, 0, -1, true), note_end(24000, 60, -1, 5, true)}, true},
        {"a MIDI note, the key on every channel without an id",
         {note_on(4800, 60, 0, -1, true), note_end(24000, 60, -1, -1)}, false},
    };
    const std::vector<float> silence(72000, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session("synth", 4800);
        ASSERT_TRUE(s);
        host::RenderOptions opts;
        opts.block = 4800;
        const host::RenderResult r = s->render(silence, silence, c.script, opts);
        EXPECT_EQ(r.allocations, 0u);
        EXPECT_GT(peak(r.left, 0, 24000), 0.05f);
        if (c.sounds_on) {
            EXPECT_GT(peak(r.left, 24000 + kReleased, 72000), 0.05f);
        } else {
            EXPECT_LT(peak(r.left, 24000 + kReleased, 72000), kSilent);
        }
    }
}

// The pitch corrector's MIDI targets across a host's reset: the note held before it is forgotten with the
// runtime's own notes (no end for it can come any more), so the voice after the reset is corrected as after a
// reset alone; kept without the reset, the note still moves the target.
TEST_F(NoteEndsHost, AResetForgetsThePitchCorrectorsMidiTarget) {
    std::string error;
    host::Audio sung;
    ASSERT_TRUE(host::read_audio((testing_support::fixtures_dir() / "voice" / "sung.wav").string(), sung, error)) << error;
    const std::size_t length = std::min<std::size_t>(sung.left.size(), 144000);
    ASSERT_GT(length, 96000u);
    const std::vector<float> voice(sung.left.begin(), sung.left.begin() + std::ptrdiff_t(length));
    const auto render = [&](std::vector<host::ScriptEvent> script) {
        auto s = session("tune", 1024);
        EXPECT_TRUE(s);
        if (!s) return std::vector<float>{};
        script.insert(script.begin(), param_at(0, "midi_target", 1.0));
        host::RenderOptions opts;
        opts.block = 1024;
        const host::RenderResult r = s->render(voice, voice, script, opts);
        EXPECT_EQ(r.allocations, 0u);
        return r.left;
    };
    const std::vector<float> reset_alone = render({reset_at(24576)});
    const std::vector<float> held_across = render({note_on(960, 58, 0, 5), reset_at(24576)});
    const std::vector<float> held_on = render({note_on(960, 58, 0, 5)});
    ASSERT_EQ(reset_alone.size(), length);
    ASSERT_EQ(held_across.size(), length);
    ASSERT_EQ(held_on.size(), length);
    const auto after = [&](const std::vector<float>& x) { return std::vector<float>(x.begin() + 24576, x.end()); };
    EXPECT_GT(peak(reset_alone, 24576, length), 0.05f);
    EXPECT_LE(max_difference(after(held_across), after(reset_alone)), kSame);
    EXPECT_GT(max_difference(after(held_on), after(reset_alone)), 0.01f);
}

// The chord generator's output list filled within one block (6144 note-ons of its pass-through channel, keys
// struck again and again, then control change 123): a note-on that finds no room is not sent, and no note-off
// goes out for it; each note-off it sends ends a note-on it sent, and every one ends.
TEST_F(NoteEndsHost, TheChordGeneratorSendsANoteOffOnlyForANoteOnItSent) {
    std::vector<host::ScriptEvent> script;
    for (int i = 0; i < 6144; ++i) script.push_back(note_on(std::uint64_t(i) * 1023 / 6144, i % 127, 15, -1));
    host::ScriptEvent cc;
    cc.kind = Kind::midi;
    cc.frame = 1023;
    cc.message[0] = 0xBF;
    cc.message[1] = 123;
    script.push_back(cc);
    auto s = session("marlune", 1024);
    ASSERT_TRUE(s);
    host::RenderOptions opts;
    opts.block = 1024;
    const std::vector<float> silence(4096, 0.0f);
    const host::RenderResult r = s->render(silence, silence, script, opts);
    EXPECT_EQ(r.allocations, 0u);
    std::map<int, bool> sounding;
    std::size_t ons = 0;
    for (const host::OutEvent& e : r.events) {
        const int kind = e.status & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        const bool on = kind == 0x90 && e.data2 > 0;
        ons += on;
        if (sounding[e.data1] == on) {
            ADD_FAILURE() << (on ? "a second note-on" : "a note-off without its note-on") << " for note " << int(e.data1)
                          << " at " << e.frame;
        }
        sounding[e.data1] = on;
    }
    EXPECT_GT(ons, 127u);
    for (const auto& [note, on] : sounding) EXPECT_FALSE(on) << "note " << note << " is left sounding";
}

std::set<int> sounding(const std::vector<host::OutEvent>& events);

// A MIDI message on the note port.
host::ScriptEvent midi_at(std::uint64_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    host::ScriptEvent e;
    e.kind = Kind::midi;
    e.frame = frame;
    e.message[0] = status;
    e.message[1] = data1;
    e.message[2] = data2;
    return e;
}

// The script's events and more, in frame order (the earlier ones first at the same frame).
std::vector<host::ScriptEvent> merged(std::vector<host::ScriptEvent> script,
                                      const std::vector<host::ScriptEvent>& more) {
    script.insert(script.end(), more.begin(), more.end());
    std::stable_sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return script;
}

// An end names notes of its own channel, on the one note port: a note held on channel 1 (from 0.1 s) plays on, as
// it plays without them, through ends of its key on other channels, all notes off or all sound off where nothing is
// held, ends on port 1 and the end of the same key held on a second channel, in either order; and it ends at the
// last end that names it (at 2 s), silent after its release. A note struck twice, then 40 strikes of another key,
// ends at the end naming its first strike. On instruments that play notes from their defaults, and on the chord
// generator, which sends the same notes and ends each chord it started.
TEST_F(NoteEndsHost, AnEndOnOneChannelLeavesTheOtherChannelsNotesSounding) {
    struct Case {
        const char* name;
        std::vector<host::ScriptEvent> script;  // the held note and its end
        std::vector<host::ScriptEvent> others;  // ends that must not end it (at 1 s)
        bool plays_on = true;  // the note still sounds at 1.1 to 1.9 s (the strikes of another key can take its voice)
    };
    constexpr std::uint64_t kOn = 4800, kOthers = 48000, kEnd = 96000, kLength = kEnd + 4 * 48000;
    const auto held = [&](std::vector<host::ScriptEvent> more = {}) {
        return merged({note_on(kOn, 60, 0, 1), note_end(kEnd, 60, 0, 1)}, more);
    };
    host::ScriptEvent on_port_1 = note_end(kOthers, 60, 0, -1);
    on_port_1.port = 1;
    host::ScriptEvent midi_on_port_1 = note_on(kOthers, 60, 0, -1, true);
    midi_on_port_1.kind = Kind::note_off;
    midi_on_port_1.value = 0.0;
    midi_on_port_1.port = 1;
    std::vector<host::ScriptEvent> strikes = {note_on(kOn, 60, 0, 1), note_on(5760, 60, 0, 2)};
    for (int i = 0; i < 40; ++i) strikes.push_back(note_on(6000 + std::uint64_t(i) * 400, 64, 0, 100 + i));
    strikes.push_back(note_end(24000, 64, 0, -1));
    strikes.push_back(note_end(kEnd, 60, 0, 1));
    const Case cases[] = {
        {"an off of the key on another channel", held(), {note_end(kOthers, 60, 3, -1)}},
        {"a choke of the key on another channel", held(), {note_end(kOthers, 60, 3, -1, true)}},
        {"a MIDI off of the key on another channel", held(), {midi_at(kOthers, 0x83, 60, 0)}},
        {"every key of another channel", held(), {note_end(kOthers, -1, 3, -1)}},
        {"all notes off on a channel that holds nothing", held(), {midi_at(kOthers, 0xB5, 123, 0)}},
        {"all sound off on a channel that holds nothing", held(), {midi_at(kOthers, 0xB5, 120, 0)}},
        {"an off on port 1", held(), {on_port_1}},
        {"a MIDI off on port 1", held(), {midi_on_port_1}},
        {"the same key on another channel, ended first", held({note_on(9600, 60, 3, 2)}),
         {note_end(kOthers, 60, 3, 2)}},
        {"the same key on another channel, ended last",
         {note_on(kOn, 60, 0, 1), note_on(9600, 60, 3, 2), note_end(kEnd, 60, 3, 2)}, {note_end(kOthers, 60, 0, 1)}},
        {"the same key on another channel, all notes off there", held({note_on(9600, 60, 3, 2)}),
         {midi_at(kOthers, 0xB3, 123, 0)}},
        {"40 strikes of another key between a note's strikes and its end", strikes, {}, false},
    };
    const std::vector<float> silence(kLength, 0.0f);
    host::RenderOptions opts;
    opts.block = 480;
    for (const char* id : {"synth", "nimb", "sorva", "marlune"}) {
        const bool chords = std::string_view(id) == "marlune";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << id << ", " << c.name);
            host::RenderResult r[2];  // without the other ends, with them
            for (const bool others : {false, true}) {
                auto s = session(id, opts.block);
                ASSERT_TRUE(s);
                r[others] = s->render(silence, silence, others ? merged(c.script, c.others) : c.script, opts);
                EXPECT_EQ(r[others].allocations, 0u);
            }
            if (chords) {
                // The same notes up to the end; then every note it sent has ended.
                std::vector<host::OutEvent> before[2];
                for (const bool others : {false, true}) {
                    for (const host::OutEvent& e : r[others].events) {
                        if (e.frame < kEnd && (e.status & 0xF0) != 0xB0) before[others].push_back(e);
                    }
                }
                EXPECT_GT(before[1].size(), 2u);
                EXPECT_EQ(before[0].size(), before[1].size());
                for (std::size_t i = 0; i < std::min(before[0].size(), before[1].size()); ++i) {
                    const host::OutEvent &a = before[0][i], &b = before[1][i];
                    EXPECT_TRUE(a.frame == b.frame && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2)
                        << "event " << i << " at " << b.frame << " against " << a.frame;
                }
                for (const int note : sounding(r[1].events)) ADD_FAILURE() << "note " << note << " is left sounding";
                continue;
            }
            // It plays on at the level it had without them, then ends.
            if (c.plays_on) {
                EXPECT_GT(peak(r[1].left, kOthers + 4800, kEnd - 4800), 0.01f);
            }
            EXPECT_LE(max_difference(std::vector<float>(r[0].left.begin(), r[0].left.begin() + kEnd),
                                     std::vector<float>(r[1].left.begin(), r[1].left.begin() + kEnd)),
                      kSame);
            EXPECT_LT(peak(r[1].left, kEnd + 3 * 48000, kLength), kSilent);
        }
    }
}

// A held note of a seeded sequence, as the host struck it: the 32 ids it was struck with last (an id struck again is
// the newest), and whether a strike had none.
struct Held {
    std::deque<std::int32_t> ids;
    bool idless = false;
    bool has(std::int32_t id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

// What each end of a sequence names, worked out from the host's view of its notes, and what a processor that keys
// its voices by key alone hears of it: the sequence again with the notes of every channel not kept apart (`apart`,
// a bit per channel) moved to channel 1, and every CLAP note-off and choke, MIDI note-off and all-notes-off or
// all-sound-off replaced by exact MIDI note-offs of the keys whose last note it ends. An end naming nothing held on
// its channel is left out; all notes off stays itself where nothing is held, or where its channel holds every held
// note.
std::vector<host::ScriptEvent> as_exact_midi_offs(const std::vector<host::ScriptEvent>& script, unsigned apart = 0) {
    std::map<std::pair<int, int>, Held> held;  // (channel, key)
    const auto group = [&](int channel) { return (apart >> channel) & 1u ? channel : 0; };
    const auto group_holds = [&](int channel, int key) {
        for (const auto& [place, h] : held) {
            if (place.second == key && group(place.first) == group(channel)) return true;
        }
        return false;
    };
    std::vector<host::ScriptEvent> out;
    // Ends the note held on channel and key: the processor hears of it once no channel of its group holds the key.
    const auto end = [&](std::uint64_t frame, int channel, int key) {
        held.erase({channel, key});
        if (group_holds(channel, key)) return;
        host::ScriptEvent e = note_at(Kind::note_off, frame, key, 0.0);
        e.channel = group(channel);
        e.midi = true;
        out.push_back(e);
    };
    for (const host::ScriptEvent& e : script) {
        const bool all_off = e.kind == Kind::midi && (e.message[0] & 0xF0) == 0xB0 &&
                             (e.message[1] == 120 || e.message[1] == 123);
        if (e.kind == Kind::reset) {
            held.clear();
            out.push_back(e);
        } else if (e.kind == Kind::note_on) {
            Held& h = held[{e.channel, e.note}];
            if (e.note_id < 0) {
                h.idless = true;
            } else {
                h.ids.erase(std::remove(h.ids.begin(), h.ids.end(), e.note_id), h.ids.end());
                h.ids.push_back(e.note_id);
                if (h.ids.size() > 32) h.ids.pop_front();
            }
            host::ScriptEvent moved = e;
            moved.channel = group(e.channel);
            out.push_back(moved);
        } else if (e.kind == Kind::note_off && e.note >= 0 && e.channel >= 0) {
            const auto it = held.find({e.channel, e.note});
            if (it == held.end()) continue;
            if (e.midi || e.note_id < 0 || it->second.idless || it->second.has(e.note_id)) {
                end(e.frame, e.channel, e.note);
            }
        } else if (e.kind == Kind::note_off) {
            // A wildcard is never exact: with an id it names only the notes struck with it.
            std::vector<std::pair<int, int>> named;
            for (const auto& [place, h] : held) {
                const auto [channel, key] = place;
                const bool at = (e.channel < 0 || e.channel == channel) && (e.note < 0 || e.note == key);
                if (at && (e.note_id < 0 || h.has(e.note_id))) named.push_back(place);
            }
            for (const auto& [channel, key] : named) end(e.frame, channel, key);
        } else if (all_off) {
            const int channel = e.message[0] & 0x0F;
            std::vector<int> keys;
            for (const auto& [place, h] : held) {
                if (place.first == channel) keys.push_back(place.second);
            }
            if (held.empty() || keys.size() == held.size()) {
                host::ScriptEvent as_is = e;
                if (!held.empty()) as_is.message[0] = std::uint8_t(0xB0 | group(channel));
                held.clear();
                out.push_back(as_is);
            } else {
                for (const int key : keys) end(e.frame, channel, key);
            }
        } else {
            out.push_back(e);
        }
    }
    return out;
}

// The notes a seeded sequence plays: keys and channels (a chord generator's mapped keys and its pass-through
// channel, or a few keys of three channels of an instrument).
struct Places {
    std::vector<int> keys;
    std::vector<int> channels;
};

constexpr std::uint32_t kBlock = 128;
constexpr std::uint64_t kLastEnd = 40000;  // every note ends here, by every key off
constexpr std::uint64_t kLength = kLastEnd + kReleased + 8000;
constexpr int kIdleChannel = 9;  // no note is struck on it outside a dense block

// Ons (with a fresh id, a reused one, none, or as MIDI; the same key on several channels), re-strikes of held
// keys, exact ends of held notes by their id, a wrong one or none, ends of keys nobody holds (on a channel that
// holds nothing too), ends of every wildcard form with a held note's id, another or none, MIDI note-offs, all notes
// off and all sound off on any channel, runs of 33 to 45 strikes of one key (an id repeated in some), resets at a
// block's start, and now and then a dense block: 4100 note-ons of every key and channel and every key off, all in
// one block. Ends are note-offs or chokes, with velocity 0.
std::vector<host::ScriptEvent> seeded_sequence(std::uint32_t seed, const Places& places) {
    std::mt19937 rng(seed);
    const auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
    std::vector<host::ScriptEvent> script;
    std::map<std::pair<int, int>, std::int32_t> held;  // (channel, key): the latest id
    std::int32_t next_id = 1;
    for (std::uint64_t frame = 200; frame < kLastEnd - 2000; frame += 40 + rng() % 900) {
        const unsigned r = rng() % 100;
        const bool choke = rng() % 3 == 0;
        if (r < 40 || held.empty()) {
            const int key = pick(places.keys), channel = pick(places.channels);
            const unsigned kind = rng() % 5;
            const std::int32_t id = kind == 0 ? -1 : kind == 1 && next_id > 1 ? std::int32_t(1 + rng() % next_id) : next_id++;
            const bool midi = kind == 2;
            script.push_back(note_on(frame, key, channel, midi ? -1 : id, midi));
            held[{channel, key}] = midi ? -1 : id;
        } else if (r < 50) {
            // A held key struck again.
            const auto it = std::next(held.begin(), std::ptrdiff_t(rng() % held.size()));
            const bool midi = rng() % 3 == 0;
            script.push_back(note_on(frame, it->first.second, it->first.first, midi ? -1 : next_id, midi));
            it->second = midi ? -1 : next_id++;
        } else if (r < 65) {
            // An exact end of a held note: its latest id, an id nobody holds, none, or a MIDI note-off.
            const auto it = std::next(held.begin(), std::ptrdiff_t(rng() % held.size()));
            const auto [channel, key] = it->first;
            const unsigned kind = rng() % 4;
            if (kind == 3) {
                host::ScriptEvent off = note_at(Kind::note_off, frame, key, 0.0);
                off.channel = channel;
                off.midi = true;
                script.push_back(off);
            } else {
                script.push_back(note_end(frame, key, channel, kind == 0 ? it->second : kind == 1 ? 9999 : -1, choke));
            }
        } else if (r < 72) {
            // An end of any key and channel, held or not (or on a channel that holds nothing), with an id or none.
            const int channel = rng() % 4 == 0 ? kIdleChannel : pick(places.channels);
            script.push_back(note_end(frame, pick(places.keys), channel,
                                      rng() % 2 ? -1 : std::int32_t(1 + rng() % next_id), choke));
        } else if (r < 88) {
            // A wildcard: every key of a channel, a key of every channel, an id alone, everything; with an id or none
            // (any id, or a held note's latest; the key of every channel often a held note's).
            const unsigned form = rng() % 4;
            const auto it = std::next(held.begin(), std::ptrdiff_t(rng() % held.size()));
            const bool of_held = rng() % 2 == 0;
            const int key = form == 1 ? (of_held ? it->first.second : pick(places.keys)) : -1;
            const int channel = form == 0 ? pick(places.channels) : -1;
            std::int32_t id = form == 2 || rng() % 3 == 0 ? std::int32_t(1 + rng() % next_id) : -1;
            if (id > 0 && of_held && it->second >= 0 && rng() % 2 == 0) id = it->second;
            script.push_back(note_end(frame, key, channel, form == 3 ? -1 : id, choke));
        } else if (r < 94) {
            frame = (frame / kBlock + 1) * kBlock;
            script.push_back(reset_at(frame));
            held.clear();
        } else if (r < 96) {
            // A dense block: 4100 note-ons in one block (the last four past the room), then every key off.
            frame = (frame / kBlock + 1) * kBlock;
            for (int i = 0; i < 4100; ++i) {
                script.push_back(note_on(frame + std::uint64_t(i) * (kBlock - 1) / 4100, i % 128, (i / 128) % 16,
                                         i % 7 == 0 ? -1 : next_id++, i % 11 == 0));
            }
            script.push_back(note_end(frame + kBlock - 1, -1, -1, -1, choke));
            held.clear();
            frame += kBlock;
        } else if (r < 98) {
            // All notes off or all sound off, on a channel of the notes or one that holds nothing.
            const int channel = rng() % 3 == 0 ? kIdleChannel : pick(places.channels);
            host::ScriptEvent e;
            e.kind = Kind::midi;
            e.frame = frame;
            e.message[0] = std::uint8_t(0xB0 | channel);
            e.message[1] = rng() % 2 ? 123 : 120;
            script.push_back(e);
            for (auto it = held.begin(); it != held.end();) {
                it = it->first.first == channel ? held.erase(it) : std::next(it);
            }
        } else {
            // A run of strikes of one key, each with a fresh id; in every other run the 33rd strike repeats the
            // first one's id, which the strikes after it do not push out.
            const int key = pick(places.keys), channel = pick(places.channels);
            const int strikes = 33 + int(rng() % 13);
            const bool repeat = rng() % 2 == 0;
            const std::int32_t first = next_id;
            for (int i = 0; i < strikes; ++i) {
                const std::int32_t id = repeat && i == 32 ? first : next_id++;
                script.push_back(note_on(frame + std::uint64_t(i) * 20, key, channel, id));
            }
            held[{channel, key}] = repeat ? first : next_id - 1;
            frame += std::uint64_t(strikes) * 20;
            // Mostly an end naming one of the run's first ids: the repeated one is kept, the one after it (or the
            // first, when none was repeated) has given way.
            const unsigned named = rng() % 4;
            if (named < 3) {
                const std::int32_t id = named == 0 ? first + 1 : first;
                script.push_back(note_end(frame, named == 2 ? -1 : key, named == 2 ? -1 : channel, id, choke));
            }
        }
    }
    script.push_back(note_end(kLastEnd, -1, -1, -1));
    return script;
}

constexpr std::uint32_t kSeeds = 16;

// The synthesizer renders each seeded sequence as it renders the same notes ended by exact MIDI note-offs (within
// -100 dBFS), plays, and is silent once every note has ended.
TEST_F(NoteEndsHost, SeededSequencesSoundAsTheirExactMidiOffsOnAnInstrument) {
    const std::vector<float> silence(kLength, 0.0f);
    const Places places{{57, 60, 62, 64, 67}, {0, 1, 2, 3}};
    host::RenderOptions opts;
    opts.block = kBlock;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::vector<host::ScriptEvent> script = seeded_sequence(seed, places);
        std::vector<float> renders[2];
        for (const bool exact : {false, true}) {
            auto s = session("synth", kBlock);
            ASSERT_TRUE(s);
            const host::RenderResult r = s->render(silence, silence, exact ? as_exact_midi_offs(script) : script, opts);
            EXPECT_EQ(r.allocations, 0u);
            EXPECT_EQ(r.left, r.right);
            renders[exact] = r.left;
        }
        EXPECT_GT(peak(renders[0], 0, kLastEnd), 0.05f);
        EXPECT_LE(max_difference(renders[0], renders[1]), kSame);
        EXPECT_LT(peak(renders[0], kLastEnd + kReleased, kLength), kSilent);
    }
}

// The pitch corrector steered by held notes (its MIDI target) moves a sung tone the same way for each seeded
// sequence as for its exact MIDI note-offs.
TEST_F(NoteEndsHost, SeededSequencesSteerThePitchCorrectorAsTheirExactMidiOffs) {
    // A tone between the notes, with a little drift, so that the held notes decide where it goes.
    std::vector<float> voice(kLength);
    double phase = 0.0;
    for (std::size_t i = 0; i < voice.size(); ++i) {
        phase += 2.0 * M_PI * (228.0 + 6.0 * std::sin(double(i) * 2e-4)) / 48000.0;
        voice[i] = float(0.3 * std::sin(phase) + 0.1 * std::sin(2.0 * phase));
    }
    const Places places{{57, 60, 62, 64, 67}, {0, 1, 2, 3}};
    host::RenderOptions opts;
    opts.block = kBlock;
    host::ScriptEvent follow_notes;
    follow_notes.kind = Kind::param;
    follow_notes.key = "midi_target";
    follow_notes.value = 1.0;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::vector<host::ScriptEvent> script = merged(seeded_sequence(seed, places), {follow_notes});
        std::vector<float> renders[3];  // the sequence, its exact offs, no notes
        for (const int which : {0, 1, 2}) {
            auto s = session("tune", kBlock);
            ASSERT_TRUE(s);
            const host::RenderResult r = s->render(
                voice, voice, which == 0 ? script : which == 1 ? as_exact_midi_offs(script) : std::vector{follow_notes},
                opts);
            EXPECT_EQ(r.allocations, 0u);
            renders[which] = r.left;
        }
        EXPECT_GT(max_difference(renders[0], renders[2]), 0.01f);  // the notes steer it
        EXPECT_LE(max_difference(renders[0], renders[1]), kSame);
    }
}

// The notes still sounding after every event: a note-on not followed by a note-off of its note.
std::set<int> sounding(const std::vector<host::OutEvent>& events) {
    std::set<int> on;
    for (const auto& e : events) {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) on.insert(e.data1);
        if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) on.erase(e.data1);
    }
    return on;
}

// The chord generator sends the same notes for each seeded sequence as for its exact MIDI note-offs, and after the
// last end every note-on it sent has its note-off (its pass-through channel, 16, included).
TEST_F(NoteEndsHost, SeededSequencesSendTheNotesOfTheirExactMidiOffsThroughTheChordGenerator) {
    const std::vector<float> silence(kLength, 0.0f);
    const Places places{{48, 50, 53, 55, 60, 72}, {0, 15}};
    constexpr unsigned kApart = 1u << 15;  // the pass-through channel
    host::RenderOptions opts;
    opts.block = kBlock;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::vector<host::ScriptEvent> script = seeded_sequence(seed, places);
        std::vector<host::OutEvent> sent[2];
        for (const bool exact : {false, true}) {
            auto s = session("marlune", kBlock);
            ASSERT_TRUE(s);
            const host::RenderResult r =
                s->render(silence, silence, exact ? as_exact_midi_offs(script, kApart) : script, opts);
            EXPECT_EQ(r.allocations, 0u);
            sent[exact] = r.events;
        }
        EXPECT_GT(sent[0].size(), 10u);
        ASSERT_EQ(sent[0].size(), sent[1].size());
        for (std::size_t i = 0; i < sent[0].size(); ++i) {
            const host::OutEvent &a = sent[0][i], &b = sent[1][i];
            ASSERT_TRUE(a.frame == b.frame && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2)
                << "event " << i << " at " << a.frame << " against " << b.frame;
        }
        for (const int note : sounding(sent[0])) ADD_FAILURE() << "note " << note << " is left sounding";
    }
}

}  // namespace
