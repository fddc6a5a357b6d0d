// The chord generator's note effect: keys to voiced chords at the key's frame, the key map, shared notes,
// latch, outside keys, strum, control change 123, the arpeggiator and rhythm patterns on sample positions and
// on the host's grid, the cue channel, the note-offs it never loses (and never sends for a note-on that found
// no room), parameter changes read on the audio thread from the state's chart, and carrying on from a replaced
// processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "dsp/handover.h"
#include "dsp/records.h"
#include "dsp/registry.h"
#include "dsp/tap/fx_tap.h"
#include "marlune/proc.h"
#include "marlune/voicing.h"
#include "support/alloc_count.h"

namespace {

using namespace marlune;
using marlune::proc::Marlune;

// A note event at an absolute frame.
struct Ev {
    std::uint64_t frame;
    bool on;
    int note;
    int velocity;
    friend bool operator==(const Ev&, const Ev&) = default;
};

dsp::ParamMap params(std::initializer_list<std::pair<const std::string, double>> edits = {}) {
    dsp::ParamMap p = dsp::default_params("marlune");
    for (const auto& [k, v] : edits) p[k] = v;
    return p;
}

// A processor with a key map built from these parameters and state, played in blocks by frame.
struct Rig {
    Marlune m;
    dsp::MidiOut out;
    std::uint64_t frame = 0;
    float rate = 48000.0f;
    std::vector<Ev> notes;
    std::vector<dsp::MidiEvent> other;  // everything else that came out, offsets as given

    explicit Rig(const dsp::ParamMap& p = params(), const std::optional<std::string>& state = std::nullopt,
                 std::size_t capacity = 4096) {
        out.reserve(capacity);
        notes.reserve(1 << 16);
        other.reserve(1 << 12);
        m.prepare(1024, rate);
        if (state) m.set_state(state);
        m.set_params(p);
    }
    void install(const dsp::ParamMap& p, const std::optional<std::string>& state = std::nullopt) {
        auto b = proc::prebuild(p, state ? state : std::optional<std::string>(default_state()));
        m.install_prebuilt(*b);
    }
    // Runs `frames` frames in one call with these events (offsets within the call).
    void run(std::uint32_t frames, const std::vector<dsp::MidiEvent>& events = {}, bool playing = false,
             std::uint64_t position = 0, double tempo = 120.0) {
        dsp::ProcessCtx ctx;
        ctx.tempo = tempo;
        ctx.playing = playing;
        ctx.position = position;
        ctx.sample_rate = rate;
        out.clear();
        m.process_midi(frames, ctx, events, 0, out);
        for (dsp::MidiEvent e : out) {
            const std::uint8_t kind = e.status() & 0xF0;
            if (kind == 0x90 || kind == 0x80) {
                notes.push_back({frame + e.offset(), kind == 0x90 && e.data2() > 0, e.data1(), e.data2()});
            } else {
                other.push_back(e);
            }
        }
        frame += frames;
    }
    // Runs up to an absolute frame in blocks of `block`.
    void run_to(std::uint64_t end, std::uint32_t block = 512) {
        while (frame < end) run(std::uint32_t(std::min<std::uint64_t>(block, end - frame)));
    }
    std::vector<Ev> ons() const {
        std::vector<Ev> v;
        for (const Ev& e : notes) if (e.on) v.push_back(e);
        return v;
    }
    std::vector<Ev> offs() const {
        std::vector<Ev> v;
        for (const Ev& e : notes) if (!e.on) v.push_back(e);
        return v;
    }
};

dsp::MidiEvent on(std::uint32_t offset, int key, int vel = 100, int channel = 0) {
    return dsp::MidiEvent::make(offset, std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(vel));
}
dsp::MidiEvent off(std::uint32_t offset, int key) { return dsp::MidiEvent::make(offset, 0x80, std::uint8_t(key), 0); }

// Every note-on ends: per note, ons and offs alternate and end with an off.
bool none_hanging(const std::vector<Ev>& notes) {
    std::map<int, int> depth;
    for (const Ev& e : notes) {
        if (e.on) {
            depth[e.note] = 1;
        } else {
            depth[e.note] = 0;
        }
    }
    return std::all_of(depth.begin(), depth.end(), [](const auto& d) { return d.second == 0; });
}

TEST(MarluneProc, AKeyPlaysTheVoicedMainChordAtItsFrame) {
    Rig r;
    r.run(512, {on(100, 48, 90)});
    // The default key map: Deep House in A dorian, main 1 = Am9, voiced by the stab producer.
    const auto setup_ = setup(params(), proc::state_of(default_state()));
    const auto expected = voicing::voice(setup_.slots[0].chord.rt(), setup_.cfg, {}).all();
    ASSERT_EQ(r.ons().size(), expected.count);
    for (std::size_t i = 0; i < expected.count; ++i) {
        EXPECT_EQ(r.ons()[i].frame, 100u);
        EXPECT_EQ(r.ons()[i].note, expected.notes[i]);
        EXPECT_EQ(r.ons()[i].velocity, 90);
    }
    EXPECT_EQ(expected.notes[0], 45);  // the bass: A2 under the stab
    r.run(512, {off(7, 48)});
    EXPECT_EQ(r.offs().size(), expected.count);
    EXPECT_EQ(r.offs().front().frame, 519u);
    EXPECT_EQ(r.m.tap()->meter(10), 1.0f);  // last played slot + 1
    EXPECT_EQ(r.m.tap()->meter(11), 1.0f);  // chords played
}

TEST(MarluneProc, TheKeyMapOfKeyboardAndPads) {
    const proc::Built keys = proc::build(params(), proc::state_of(default_state()));
    const std::pair<int, int> keyboard[] = {{48, 0}, {50, 1}, {59, 6}, {60, 7}, {49, 14}, {58, 18}, {61, 19},
                                            {71, 13}, {70, 23}, {72, -1}, {47, -1}};
    for (const auto& [key, slot] : keyboard) {
        const auto s = proc::slot_of(keys, std::uint8_t(key));
        EXPECT_EQ(s ? int(*s) : -1, slot) << key;
    }
    const proc::Built pads = proc::build(params({{"layout", 1}}), proc::state_of(default_state()));
    const std::pair<int, int> pad[] = {{36, 0}, {42, 6}, {43, 14}, {47, 18}, {48, 7}, {51, 10}, {52, -1}, {35, -1}};
    for (const auto& [key, slot] : pad) {
        const auto s = proc::slot_of(pads, std::uint8_t(key));
        EXPECT_EQ(s ? int(*s) : -1, slot) << key;
    }
    // base_note moves the keyboard.
    const proc::Built moved = proc::build(params({{"base_note", 60}}), proc::state_of(default_state()));
    EXPECT_EQ(proc::slot_of(moved, 60), 0);
    EXPECT_FALSE(proc::slot_of(moved, 48));
}

TEST(MarluneProc, ASharedNoteEndsWithTheLastChordHoldingIt) {
    Rig r(params({{"bass", 0}, {"lead", 0}}));
    r.run(64, {on(0, 48), on(10, 52)});  // Am9 and Em9 share E and G
    std::vector<int> first, second;
    for (const Ev& e : r.ons()) (e.frame == 0 ? first : second).push_back(e.note);
    std::vector<int> shared;
    for (int n : first) if (std::count(second.begin(), second.end(), n)) shared.push_back(n);
    ASSERT_FALSE(shared.empty());
    r.run(64, {off(0, 48)});
    for (const Ev& e : r.offs()) {
        if (e.frame < 64 + 0) continue;
        EXPECT_FALSE(std::count(shared.begin(), shared.end(), e.note)) << e.note << " ended with the first chord";
    }
    for (int n : shared) EXPECT_GT(r.m.sounding(std::uint8_t(n)), 0) << n;
    r.run(64, {off(0, 52)});
    for (int n : shared) EXPECT_EQ(r.m.sounding(std::uint8_t(n)), 0) << n;
    EXPECT_TRUE(none_hanging(r.notes));
}

// The pass-through channel's note-off ends its key however many times the key was struck there (the runtime
// sends one note-off for a key struck twice); what a chord holds of the same note stays until the chord ends.
TEST(MarluneProc, APassThroughKeyStruckTwiceEndsAtItsOneNoteOffAndChordsKeepTheirShare) {
    const auto pass_off = [](std::uint32_t offset, int key) {
        return dsp::MidiEvent::make(offset, 0x8F, std::uint8_t(key), 0);
    };
    {
        Rig r;
        r.run(64, {on(0, 72, 100, 15), on(10, 72, 90, 15)});
        EXPECT_EQ(r.notes, (std::vector<Ev>{{0, true, 72, 100}, {10, false, 72, 0}, {10, true, 72, 90}}));
        r.run(64, {pass_off(5, 72)});
        EXPECT_EQ(r.notes.back(), (Ev{69, false, 72, 0}));
        EXPECT_EQ(r.m.sounding(72), 0);
        EXPECT_TRUE(none_hanging(r.notes));
        // A second note-off for the key finds nothing to end.
        r.run(64, {pass_off(5, 72)});
        EXPECT_EQ(r.notes.size(), 4u);
    }
    // A note of the chord on key 48, struck twice on the pass-through channel too.
    for (const bool chord_ends_first : {true, false}) {
        SCOPED_TRACE(chord_ends_first ? "the chord ends first" : "the pass-through key ends first");
        Rig r;
        r.run(64, {on(0, 48)});
        ASSERT_FALSE(r.ons().empty());
        const int shared = r.ons().back().note;
        r.run(64, {on(0, shared, 100, 15), on(1, shared, 100, 15)});
        r.run(64, {chord_ends_first ? off(0, 48) : pass_off(0, shared)});
        EXPECT_GT(r.m.sounding(std::uint8_t(shared)), 0);
        EXPECT_FALSE(r.notes.back().note == shared && !r.notes.back().on);
        r.run(64, {chord_ends_first ? pass_off(0, shared) : off(0, 48)});
        EXPECT_EQ(r.m.sounding(std::uint8_t(shared)), 0);
        EXPECT_TRUE(none_hanging(r.notes));
    }
    // A pass-through note-off for a note only a chord holds leaves the chord's note sounding.
    Rig r;
    r.run(64, {on(0, 48)});
    const int note = r.ons().back().note;
    r.run(64, {pass_off(0, note)});
    EXPECT_GT(r.m.sounding(std::uint8_t(note)), 0);
    r.run(64, {off(0, 48)});
    EXPECT_TRUE(none_hanging(r.notes));
}

TEST(MarluneProc, LatchHoldsUntilTheNextChordOrUntilItIsTurnedOff) {
    Rig r(params({{"latch", 1}}));
    r.run(64, {on(0, 48), off(20, 48)});
    EXPECT_TRUE(r.offs().empty());
    const std::size_t first = r.ons().size();
    r.run(64, {on(5, 50)});
    EXPECT_FALSE(r.offs().empty());  // the held chord is released by the next one
    EXPECT_GT(r.ons().size(), first);
    r.run(64, {off(0, 50)});
    const std::size_t offs_before = r.offs().size();
    r.install(params({{"latch", 0}}));
    r.run(64);
    EXPECT_GT(r.offs().size(), offs_before);  // turning latch off releases it
    EXPECT_TRUE(none_hanging(r.notes));
}

TEST(MarluneProc, OutsideKeysAreIgnoredPassedOrSnapped) {
    // C major, keyboard from 60: F#2 (42) is outside the map.
    for (const auto& [outside, note] : {std::pair{0, -1}, std::pair{1, 42}, std::pair{2, 41}}) {
        Rig r(params({{"key", 0}, {"scale", 0}, {"base_note", 60}, {"outside", double(outside)}}));
        r.run(64, {on(3, 42)});
        if (note < 0) {
            EXPECT_TRUE(r.notes.empty()) << outside;
        } else {
            ASSERT_EQ(r.ons().size(), 1u) << outside;
            EXPECT_EQ(r.ons()[0].note, note) << outside;
            r.run(64, {off(0, 42)});
            ASSERT_EQ(r.offs().size(), 1u) << outside;
            EXPECT_EQ(r.offs()[0].note, note) << outside;
        }
    }
    // Scale lock only: every key snaps, no chords.
    Rig lock(params({{"key", 0}, {"scale", 0}, {"mode", 1}}));
    lock.run(64, {on(0, 49), on(1, 48)});
    ASSERT_EQ(lock.ons().size(), 2u);
    EXPECT_EQ(lock.ons()[0].note, 48);  // C# -> C (lower first)
    EXPECT_EQ(lock.ons()[1].note, 48);
}

TEST(MarluneProc, AStrumSpreadsTheVoicesByItsStep) {
    struct Case {
        double dir;
        std::vector<std::uint64_t> offsets;  // by ascending note
    };
    const Case cases[] = {{0, {0, 960, 1920, 2880}}, {1, {2880, 1920, 960, 0}}};
    // A bass note under the chord (bass 1) is struck at once; the chord's voices spread as without one.
    for (const std::size_t bass : {0u, 1u}) {
        for (const Case& c : cases) {
            Rig r(params({{"bass", double(bass)}, {"voices", 4}, {"strum_ms", 20}, {"strum_dir", c.dir}}));
            r.run(4096, {on(0, 48)});
            auto ons = r.ons();
            ASSERT_EQ(ons.size(), 4u + bass);
            std::sort(ons.begin(), ons.end(), [](const Ev& a, const Ev& b) { return a.note < b.note; });
            if (bass) {
                EXPECT_EQ(ons[0].frame, 0u) << c.dir;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(ons[i + bass].frame, c.offsets[i]) << "bass " << bass << ", " << c.dir << " " << i;
            }
        }
    }
    // Alternate: up, then down.
    Rig alt(params({{"bass", 0}, {"voices", 4}, {"strum_ms", 20}, {"strum_dir", 2}}));
    alt.run(4096, {on(0, 48)});
    alt.run(4096, {off(0, 48), on(0, 48)});
    auto second = alt.ons();
    second.erase(second.begin(), second.begin() + 4);
    std::sort(second.begin(), second.end(), [](const Ev& a, const Ev& b) { return a.note < b.note; });
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].frame, 4096u + 2880u);
    EXPECT_EQ(second[3].frame, 4096u);
    // Releasing the key before the strum ends: the notes not yet struck never start.
    Rig cut(params({{"bass", 0}, {"voices", 4}, {"strum_ms", 20}}));
    cut.run(1000, {on(0, 48)});
    cut.run(4096, {off(0, 48)});
    EXPECT_EQ(cut.ons().size(), 2u);
    EXPECT_EQ(cut.offs().size(), 2u);
}

TEST(MarluneProc, AccentLiftsTheTopVoiceAndSoftensTheInnerOnes) {
    Rig r(params({{"bass", 1}, {"voices", 4}, {"accent", 1}}));
    r.run(512, {on(0, 48, 100)});
    auto ons = r.ons();
    ASSERT_EQ(ons.size(), 5u);
    std::sort(ons.begin(), ons.end(), [](const Ev& a, const Ev& b) { return a.note < b.note; });
    EXPECT_EQ(ons[0].velocity, 90);  // the bass
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ons[i].velocity, 80) << i;
    EXPECT_EQ(ons[4].velocity, 118);  // the top voice
}

TEST(MarluneProc, ControlChange123SilencesEverythingAndIsPassedOn) {
    Rig r;
    r.run(64, {on(0, 48), on(0, 50)});
    r.run(64, {dsp::MidiEvent::make(9, 0xB3, 123, 0)});
    for (int n = 0; n < 128; ++n) EXPECT_EQ(r.m.sounding(std::uint8_t(n)), 0);
    EXPECT_TRUE(none_hanging(r.notes));
    ASSERT_EQ(r.other.size(), 1u);
    EXPECT_EQ(r.other[0], dsp::MidiEvent::make(9, 0xB3, 123, 0));
    // Other messages pass unchanged; notes on channel 16 pass as notes on channel 1.
    r.run(64, {dsp::MidiEvent::make(4, 0xE0, 0, 64), on(5, 30, 77, 15)});
    EXPECT_EQ(r.other.back(), dsp::MidiEvent::make(4, 0xE0, 0, 64));
    EXPECT_EQ(r.notes.back(), (Ev{128 + 5, true, 30, 77}));
}

// C major, the first main slot replaced by a C triad voiced C4 E4 G4.
dsp::ParamMap c_triad(std::initializer_list<std::pair<const std::string, double>> edits) {
    dsp::ParamMap p = params({{"key", 0}, {"scale", 0}, {"voicing", 1}, {"voices", 3}, {"bass", 0}, {"register", 64},
                              {"range_lo", 52}, {"range_hi", 84}});
    for (const auto& [k, v] : edits) p[k] = v;
    return p;
}
const std::string kCTriad = R"({"set":"pop","custom":["C"]})";

TEST(MarluneProc, TheArpeggiatorStepsBySamplePosition) {
    Rig r(c_triad({{"arp", 1}, {"arp_octaves", 2}}), kCTriad);
    r.run(64, {on(0, 48)});
    r.run_to(6000 * 8, 333);
    const std::vector<int> up = {60, 64, 67, 72, 76, 79, 60, 64};
    const auto ons = r.ons();
    ASSERT_EQ(ons.size(), up.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_EQ(ons[i].frame, 6000u * i) << i;
        EXPECT_EQ(ons[i].note, up[i]) << i;
        EXPECT_EQ(ons[i].velocity, 100) << i;
    }
    for (const Ev& e : r.offs()) EXPECT_EQ(e.frame % 6000, 3600u) << e.note;

    Rig ud(c_triad({{"arp", 3}}), kCTriad);
    ud.run(64, {on(0, 48)});
    ud.run_to(6000 * 7, 1024);
    std::vector<int> got;
    for (const Ev& e : ud.ons()) got.push_back(e.note);
    EXPECT_EQ(got, (std::vector<int>{60, 64, 67, 64, 60, 64, 67}));
    // Every note ends after the key is released.
    ud.run(64, {off(0, 48)});
    ud.run_to(ud.frame + 12000);
    EXPECT_TRUE(none_hanging(ud.notes));
}

TEST(MarluneProc, TheDeepStabPatternStrikesOnItsBarPositions) {
    Rig r(c_triad({{"arp", 6}, {"arp_pattern", 6}}), kCTriad);
    r.run(64, {on(0, 48)});
    r.run_to(6000 * 16, 500);
    std::vector<std::pair<std::uint64_t, int>> strikes;
    for (const Ev& e : r.ons()) {
        if (e.note == 60) strikes.push_back({e.frame, e.velocity});
    }
    const std::vector<std::pair<std::uint64_t, int>> expected = {
        {0, 100}, {18000, 82}, {36000, 90}, {60000, 85}, {78000, 92}};
    EXPECT_EQ(strikes, expected);
    // Each strike holds for its event's length: 0.3 beats of 0.25-beat steps of 6000 samples.
    const auto offs = r.offs();
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs.front().frame, 7200u);
}

TEST(MarluneProc, WhileTheTransportPlaysTheArpeggiatorLandsOnTheSongsGrid) {
    Rig r(c_triad({{"arp", 1}}), kCTriad);
    // Song position 1000 at the processor's frame 0; the key comes 500 frames later (song 1500, mid-step).
    std::uint64_t song = 1000;
    r.run(512, {on(500, 48)}, true, song);
    song += 512;
    while (r.frame < 30000) {
        r.run(512, {}, true, song);
        song += 512;
    }
    const auto ons = r.ons();
    ASSERT_GE(ons.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ons[i].frame + 1000, 6000u * (i + 1)) << i;  // song samples
    // A changed rate re-arms from the chord's start on the new grid.
    Rig f(c_triad({{"arp", 1}}), kCTriad);
    f.run(64, {on(0, 48)});
    f.run_to(7000);
    f.install(c_triad({{"arp", 1}, {"arp_rate", 0.5}}), kCTriad);
    f.run_to(40000);
    std::vector<std::uint64_t> frames;
    for (const Ev& e : f.ons()) frames.push_back(e.frame);
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{0, 6000, 12000, 24000, 36000}));
}

TEST(MarluneProc, NoteOffsAreNeverLost) {
    // An output list with room for three messages: two pitch bends take the room of the chord's release, whose
    // note-offs that do not fit come at the start of the next call.
    Rig r(params(), std::nullopt, 3);
    r.run(64, {on(0, 48)});
    EXPECT_EQ(r.ons().size(), 3u);  // two of the five notes found no room and never sounded
    r.run(64, {dsp::MidiEvent::make(0, 0xE0, 0, 60), dsp::MidiEvent::make(0, 0xE0, 0, 70), off(1, 48)});
    EXPECT_EQ(r.offs().size(), 1u);
    r.run(64);
    EXPECT_EQ(r.offs().size(), 3u);
    EXPECT_EQ(r.offs()[1].frame, 128u);
    EXPECT_TRUE(none_hanging(r.notes));
    EXPECT_GT(r.m.dropped(), 0u);
    EXPECT_EQ(r.m.tap()->meter(21), float(r.m.dropped()));

    // A reset sends note-offs for what was sounding at the next call.
    Rig s;
    s.run(64, {on(0, 48)});
    s.m.reset();
    s.run(64);
    EXPECT_EQ(s.offs().size(), s.ons().size());
    EXPECT_TRUE(none_hanging(s.notes));
}

// Per note, every note-off ends a note-on that was sent and had not ended: ons and offs alternate, starting
// with an on. A second note-off for one note-on is a fault.
bool offs_end_only_sent_ons(const std::vector<Ev>& notes) {
    std::map<int, bool> sounding;
    for (const Ev& e : notes) {
        if (sounding[e.note] == e.on) return false;
        sounding[e.note] = e.on;
    }
    return true;
}

// A full output list: a note-on that finds no room never sounds, so no note-off is ever sent for it, and what
// holds the note from before sounds on until its own end. Each case plays 64-frame calls into a list of one or
// two messages; `note`'s events must be exactly its first note-on and the note-off at `end`.
TEST(MarluneProc, ANoteOnWithoutRoomGetsNoNoteOff) {
    const auto pass_off = [](std::uint32_t offset, int key) {
        return dsp::MidiEvent::make(offset, 0x8F, std::uint8_t(key), 0);
    };
    struct Case {
        const char* name;
        dsp::ParamMap params;
        std::optional<std::string> state;
        std::size_t capacity;
        std::vector<std::vector<dsp::MidiEvent>> calls;  // 64 frames each; an empty one runs 6000 frames
        int note;
        std::uint64_t end;
    };
    const Case cases[] = {
        {"a pass-through key struck again with room for one message, then control change 123",
         params(), std::nullopt, 2,
         {{on(0, 72, 100, 15), on(1, 72, 90, 15)}, {dsp::MidiEvent::make(5, 0xB0, 123, 0)}}, 72, 64 + 5},
        {"a single note struck again by a key snapped onto it, that key released first",
         params({{"mode", 1}}), std::nullopt, 1,
         {{on(0, 60)}, {on(0, 61)}, {off(0, 61)}, {off(0, 60)}}, 60, 3 * 64},
        {"an arpeggiated note struck while the pass-through channel holds it",
         c_triad({{"arp", 1}}), kCTriad, 1,
         {{on(0, 60, 100, 15)}, {on(0, 48)}, {}, {}, {off(0, 48)}, {}, {}, {pass_off(0, 60)}}, 60,
         2 * 64 + 2 * 6000 + 64 + 2 * 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.params, c.state, c.capacity);
        for (const auto& call : c.calls) {
            if (call.empty()) {
                r.run_to(r.frame + 6000, 64);
            } else {
                r.run(64, call);
            }
        }
        EXPECT_TRUE(offs_end_only_sent_ons(r.notes));
        EXPECT_TRUE(none_hanging(r.notes));
        std::vector<Ev> mine;
        for (const Ev& e : r.notes) if (e.note == c.note) mine.push_back(e);
        EXPECT_EQ(mine, (std::vector<Ev>{{0, true, c.note, 100}, {c.end, false, c.note, 0}}));
        EXPECT_GT(r.m.dropped(), 0u);
    }
}

TEST(MarluneProc, CuesPlaySlotsChordsAndSequences) {
    Rig r;
    auto push = [&](proc::Cue c) { ASSERT_TRUE(r.m.link()->cues->push(c)); };
    proc::Cue slot;
    slot.bytes[0] = 0, slot.bytes[1] = 40, slot.bytes[2] = 0, slot.bytes[3] = 1;  // slot 40 means 23
    push(slot);
    r.run(64);
    EXPECT_FALSE(r.ons().empty());
    EXPECT_EQ(r.m.tap()->meter(10), 24.0f);
    proc::Cue stop;
    stop.bytes[0] = 9;
    push(stop);
    r.run(64);
    EXPECT_TRUE(none_hanging(r.notes));

    // An explicit chord of twelve claimed tones plays its first eight at most.
    proc::Cue big;
    big.bytes[0] = 1, big.bytes[1] = 100, big.bytes[30] = 1;
    std::uint8_t* c = big.bytes.data() + 2;
    c[1] = 2, c[2] = 2, c[3] = 12;
    const std::uint8_t semis[8] = {0, 4, 7, 10, 14, 17, 21, 13};
    for (int i = 0; i < 8; ++i) c[4 + i] = semis[i], c[12 + i] = std::uint8_t(i + 1);
    push(big);
    r.run(64);
    EXPECT_EQ(r.m.tap()->meter(22), 3.0f);
    big.bytes[30] = 0;
    push(big);
    r.run(64);
    EXPECT_TRUE(none_hanging(r.notes));

    // A sequence of two steps, one beat each at 120 bpm: starts at the cue, the second at 24000 frames.
    const std::size_t before = r.ons().size();
    const std::uint64_t start = r.frame;
    for (int i = 0; i < 2; ++i) {
        proc::Cue step;
        step.bytes[0] = 2;
        step.bytes[1] = 90;
        const float s = float(i), len = 1.0f;
        std::memcpy(step.bytes.data() + 4, &s, 4);
        std::memcpy(step.bytes.data() + 8, &len, 4);
        step.bytes[12 + 1] = std::uint8_t(i * 5), step.bytes[12 + 2] = std::uint8_t(i * 5), step.bytes[12 + 3] = 3;
        const std::uint8_t triad[3] = {0, 4, 7};
        for (int k = 0; k < 3; ++k) step.bytes[12 + 4 + k] = triad[k], step.bytes[12 + 12 + k] = std::uint8_t(2 * k + 1);
        push(step);
    }
    proc::Cue go;
    go.bytes[0] = 3;
    push(go);
    r.run_to(start + 60000);
    std::vector<std::uint64_t> starts;
    for (std::size_t i = before; i < r.ons().size(); ++i) {
        if (starts.empty() || starts.back() != r.ons()[i].frame) starts.push_back(r.ons()[i].frame);
    }
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{start, start + 24000}));
    EXPECT_TRUE(none_hanging(r.notes));
    EXPECT_EQ(r.m.tap()->meter(12), 0.0f);  // every step ended
    // Every note went to the capture ring as well.
    EXPECT_EQ(r.m.link()->capture->written(), r.notes.size());
    const std::uint64_t entry = r.m.link()->capture->at(0);
    EXPECT_TRUE(entry >> 63);
    EXPECT_TRUE((entry >> 14) & 1);
}

TEST(MarluneProc, RandomPlayingAllocatesNothingAndLeavesNoNoteHanging) {
    std::mt19937 rng(11);
    std::vector<std::unique_ptr<dsp::Prebuilt>> maps;
    for (int i = 0; i < 8; ++i) {
        dsp::ParamMap p = params();
        for (const dsp::ParamSpec& row : dsp::records::marlune().params) {
            if (rng() % 3 == 0) p[std::string(row.name)] = std::uniform_real_distribution<double>(row.min, row.max)(rng);
        }
        p["humanize_ms"] = 0;  // keep the ends of notes within the run
        maps.push_back(proc::prebuild(p, default_state()));
    }
    Rig r;
    std::vector<std::vector<dsp::MidiEvent>> blocks;
    std::vector<std::uint32_t> sizes;
    for (int b = 0; b < 600; ++b) {
        const std::uint32_t n = 1 + rng() % 1024;
        std::vector<dsp::MidiEvent> ev;
        for (int k = rng() % 4; k > 0; --k) {
            const int key = 30 + int(rng() % 60);
            ev.push_back(rng() % 2 ? on(rng() % n, key, 1 + int(rng() % 127)) : off(rng() % n, key));
        }
        std::sort(ev.begin(), ev.end(), [](auto a, auto b) { return a.offset() < b.offset(); });
        blocks.push_back(std::move(ev));
        sizes.push_back(n);
    }
    // Every key up at the end, then control change 123.
    std::vector<dsp::MidiEvent> ups;
    for (int key = 30; key < 90; ++key) ups.push_back(off(0, key));
    const std::vector<dsp::MidiEvent> silence = {dsp::MidiEvent::make(0, 0xB0, 123, 0)};
    {
        korvane_test::AllocScope scope;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (b % 75 == 0) r.m.install_prebuilt(*maps[(b / 75) % maps.size()]);
            r.run(sizes[b], blocks[b], b % 200 < 100, r.frame);
        }
        r.m.install_prebuilt(*maps[0]);
        r.run(64, ups);
        r.run(64, silence);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
    }
    EXPECT_TRUE(none_hanging(r.notes));
    for (int n = 0; n < 128; ++n) EXPECT_EQ(r.m.sounding(std::uint8_t(n)), 0);
}

// Each value of a parameter that picks chords, set on the audio thread one at a time, gives the key map a
// fresh build of the whole map gives, for a state with its own set, tonic spelling and custom chords; and
// none of it allocates.
TEST(MarluneProc, ParameterChangesOnTheAudioThreadGiveTheKeyMapOfAFreshBuild) {
    const std::string text = R"({"set":"r&b","tonic":"D#","custom":["Cmaj7",null,"ii7",null,null,null,null,"E7"]})";
    const State state = proc::state_of(text);
    Rig r(params(), text);
    struct Case {
        const char* key;
        double value;
    };
    const Case cases[] = {{"key", 3},        {"scale", 1},     {"complexity", 4}, {"key", 11},      {"scale", 8},
                          {"voicing", 4},    {"complexity", 0}, {"voices", 5},     {"bass", 2},      {"top", 3},
                          {"register", 72},  {"range_lo", 50},  {"lead", 0},       {"voicing", 7},   {"key", 0.6},
                          {"scale", 11},     {"complexity", 3}, {"layout", 1},     {"base_note", 60}, {"velocity", 20},
                          {"arp", 6},        {"arp_rate", 0.5}, {"strum_ms", 20},  {"latch", 1},     {"outside", 2}};
    dsp::ParamMap p = params();
    const auto& rows = dsp::records::marlune().params;
    for (const Case& c : cases) {
        p[c.key] = c.value;
        std::size_t row = 0;
        while (rows[row].name != c.key) ++row;
        std::size_t allocations = 0;
        {
            korvane_test::AllocScope scope;
            EXPECT_TRUE(r.m.set_param_real(row, c.value));
            allocations = scope.count() + scope.frees();
        }
        EXPECT_EQ(allocations, 0u) << c.key;
        const proc::Built fresh = proc::build(p, state);
        const proc::KeyMap& now = r.m.built();
        EXPECT_EQ(now.chords, fresh.chords) << c.key << "=" << c.value;
        EXPECT_EQ(now.styles, fresh.styles) << c.key << "=" << c.value;
        EXPECT_EQ(now.cfg, fresh.cfg) << c.key;
        EXPECT_EQ(now.key_mask, fresh.key_mask) << c.key;
        EXPECT_EQ(now.tonic_pc, fresh.tonic_pc) << c.key;
        EXPECT_EQ(now.base_note, fresh.base_note);
        EXPECT_EQ(now.velocity, fresh.velocity);
        EXPECT_EQ(now.arp, fresh.arp);
        EXPECT_EQ(now.arp_rate, fresh.arp_rate);
        EXPECT_EQ(now.strum_ms, fresh.strum_ms);
        EXPECT_EQ(now.latch, fresh.latch);
        EXPECT_EQ(now.outside, fresh.outside);
        EXPECT_EQ(now.pads, fresh.pads);
    }
    // The chart agrees with the setup for every key, scale and complexity level.
    const auto chart = proc::chart_of(state);
    for (int k = 0; k < 12; ++k) {
        for (int sc = 0; sc < 12; ++sc) {
            for (int level = 0; level < 5; ++level) {
                const marlune::Setup s = setup(params({{"key", k}, {"scale", sc}, {"complexity", level}}), state);
                const auto& map = chart->maps[std::size_t((k * 12 + sc) * 5 + level)];
                for (std::size_t slot = 0; slot < kSlots; ++slot) {
                    ASSERT_EQ(map.chords[slot], s.slots[slot].chord.rt()) << k << " " << sc << " " << level << " " << slot;
                }
                ASSERT_EQ(chart->key_mask[std::size_t(k * 12 + sc)], s.key.mask());
            }
        }
    }
}

// A change read at a frame plays from the next chord struck: the chord held before keeps its notes and ends
// whole at its release.
TEST(MarluneProc, AChangeOfKeyWhileAChordIsHeldEndsTheHeldChordWhole) {
    Rig r;
    r.run(64, {on(10, 48)});
    const auto first = r.ons();
    ASSERT_TRUE(r.m.set_param_real(kKey, 2));
    r.run(64, {on(5, 50)});
    const std::vector<Ev> all_ons = r.ons();
    const auto second = std::vector<Ev>(all_ons.begin() + std::ptrdiff_t(first.size()), all_ons.end());
    r.run(64, {off(0, 48), off(1, 50)});
    EXPECT_TRUE(none_hanging(r.notes));
    // The chord of key 50 comes from the new key: main 2 of D dorian, not of A dorian.
    const auto d = proc::build(params({{"key", 2}}), proc::state_of(default_state()));
    EXPECT_EQ(second.front().note % 12, d.chords[1].bass_pc);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(r.m.sounding(std::uint8_t(n)), 0) << n;
}

// A processor that takes the place of another carries on what it sounds: in the same stream the held chord
// ends at its key's release; after a deactivation the notes end at the start of the next call.
TEST(MarluneProc, ATakeOverLeavesNoNoteOfTheOtherSounding) {
    for (const bool same_stream : {true, false}) {
        SCOPED_TRACE(same_stream ? "same stream" : "after a deactivation");
        Rig old;
        old.run(64, {on(10, 48), on(20, 62)});
        // Two chords that share notes: each sounding note ends once.
        std::size_t sounding = 0;
        for (int n = 0; n < 128; ++n) sounding += old.m.sounding(std::uint8_t(n)) > 0;
        ASSERT_GT(sounding, 5u);
        Rig next(params({{"key", 2}}), R"({"set":"classic-house"})");
        std::size_t allocations = 0;
        {
            korvane_test::AllocScope scope;
            dsp::Handover handover;
            handover.previous = &old.m;
            handover.same_stream = same_stream;
            EXPECT_TRUE(next.m.install_prebuilt(handover));
            allocations = scope.count() + scope.frees();
        }
        EXPECT_EQ(allocations, 0u);
        next.frame = old.frame;
        next.run(64, same_stream ? std::vector<dsp::MidiEvent>{off(3, 48)} : std::vector<dsp::MidiEvent>{});
        next.run(64, {off(0, 62)});
        std::vector<Ev> all = old.notes;
        all.insert(all.end(), next.notes.begin(), next.notes.end());
        EXPECT_TRUE(none_hanging(all));
        EXPECT_EQ(next.offs().size(), sounding);
        // Adopted, the release of 48 ends its chord at its frame; otherwise every note ends at frame 0.
        EXPECT_EQ(next.offs().front().frame, same_stream ? old.frame + 3 : old.frame);
        for (int n = 0; n < 128; ++n) EXPECT_EQ(next.m.sounding(std::uint8_t(n)), 0) << n;
    }
}

}  // namespace
