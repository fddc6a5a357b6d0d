// The basic synthesizer and the drum synthesizer played through the built bundle by the test host, as a DAW
// plays instruments: notes in, sound out, nothing allocated on the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "host_script.h"
#include "run_command.h"
#include "support/sound_kit.h"
#include "support/signal.h"

namespace {

using Kind = host::ScriptEvent::Kind;

struct Instrument {
    const char* id;
    std::vector<host::ScriptEvent> notes;  // over 96000 frames
    std::vector<host::ScriptEvent> edits;  // at frame 0, before any note
};

std::vector<Instrument> instruments() {
    std::vector<Instrument> list;
    // Note 69 held for a second, then a chord that outnumbers the voices.
    Instrument synth{"synth", {note_at(Kind::note_on, 0, 69, 0.8), note_at(Kind::note_off, 48000, 69, 0.0)}, {}};
    for (int i = 0; i < 18; ++i) synth.notes.push_back(note_at(Kind::note_on, 50000 + 37 * i, 48 + i, 0.6));
    synth.notes.push_back(note_at(Kind::note_off, 80000, 60, 0.0));
    synth.edits = {param_at(0, "wave", 1.0), param_at(0, "cutoff", 2500.0), param_at(0, "release_ms", 80.0)};
    list.push_back(synth);
    // A bar of kick, snare, hats with the open hat choked, toms and a crash.
    Instrument drums{"drums", {}, {param_at(0, "kit", 2.0), param_at(0, "tune_st", 3.0), param_at(0, "drive", 0.4)}};
    const int pattern[][2] = {{0, 36},     {0, 42},     {6000, 42},  {12000, 38}, {12000, 46}, {18000, 42},
                              {24000, 36}, {30000, 41}, {36000, 45}, {42000, 48}, {48000, 49}, {48001, 49},
                              {60000, 39}, {66000, 56}, {72000, 51}, {78000, 37}, {84000, 52}};
    for (const auto& [frame, key] : pattern)
        drums.notes.push_back(note_at(Kind::note_on, std::uint64_t(frame), key, 0.9));
    list.push_back(drums);
    return list;
}

using InstrumentsHost = BundleHost;

using korvane_test::peak;

TEST_F(InstrumentsHost, NotesPlayWithoutAllocatingOnTheAudioThread) {
    const std::vector<float> silence(96000, 0.0f);
    for (const Instrument& k : instruments()) {
        auto s = session(k.id, 2048);
        ASSERT_TRUE(s);
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        const host::RenderResult r = s->render(silence, silence, k.notes, opts);
        EXPECT_EQ(r.allocations, 0u) << k.id;
        EXPECT_EQ(r.frees, 0u) << k.id;
        EXPECT_TRUE(std::all_of(r.left.begin(), r.left.end(), [](float v) { return std::isfinite(v); })) << k.id;
        EXPECT_GT(peak(r.left, 0, 4800), 0.05f) << k.id;
        if (std::string(k.id) == "synth") {
            // The held A sounds at 440 Hz (the default saw) and both channels carry the same mono sum.
            EXPECT_NEAR(korvane_test::strongest_tone(r.left, 48000.0, 4800, 43200).hz, 440.0, 0.3);
            EXPECT_EQ(r.left, r.right);
        } else {
            // The pads are panned: the channels differ. The output stage keeps the kit below its gain.
            EXPECT_NE(r.left, r.right);
            EXPECT_LT(peak(r.left, 0, r.left.size()), 1.0f);
        }
    }
}

// -90 dBFS.
constexpr float kSilent = 3.1623e-5f;
// The synthesizer's default release (250 ms) takes a note 60 dB down; it stops the voice 80 dB down. Twice that
// after the end, nothing of the note is left.
constexpr std::size_t kReleased = 24000;

// A host that ends its notes by wildcard ends them: a note held on key 60 (id 7) sounds until the event and is below
// -90 dBFS once released, whichever way the event names it. With a second note (id 8, key 67 of channel 1), an
// event ends the notes it names and leaves the others sounding.
TEST_F(InstrumentsHost, EveryWildcardNoteOffAndChokeEndsTheNotesItNames) {
    const std::vector<float> silence(72000, 0.0f);
    for (const WildcardEnd& end : wildcard_ends(24000, 60, 7)) {
        SCOPED_TRACE(end.name);
        auto s = session("synth", 512);
        ASSERT_TRUE(s);
        std::vector<host::ScriptEvent> script = {note_with_id(0, 60, 7), end.event};
        const host::RenderResult r = s->render(silence, silence, script, {});
        EXPECT_EQ(r.allocations, 0u);
        EXPECT_GT(peak(r.left, 12000, 24000), 0.05f);
        EXPECT_LT(peak(r.left, 24000 + kReleased, 72000), kSilent);
    }
    // Two notes on different keys and channels: every key of every channel ends both, an id the one it names.
    struct Case {
        const char* name;
        int key, channel;
        std::int32_t id;
        bool first_ends, second_ends;
    };
    const Case cases[] = {{"every key and channel", -1, -1, -1, true, true},
                          {"the second note's id", -1, -1, 8, false, true},
                          {"an id neither has", -1, -1, 9, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session("synth", 512);
        ASSERT_TRUE(s);
        host::ScriptEvent other = note_with_id(0, 67, 8);
        other.channel = 1;
        host::ScriptEvent end = note_at(Kind::note_off, 24000, c.key, 0.0);
        end.channel = c.channel;
        end.port = -1;
        end.note_id = c.id;
        const host::RenderResult r = s->render(silence, silence, {note_with_id(0, 60, 7), other, end}, {});
        // What sounds once the release has run: the held notes' own tones (261.6 and 392 Hz).
        const std::span<const float> after(r.left.data() + 24000 + kReleased, 24000);
        const double first = korvane_test::hann_amplitude(after, 261.63), second = korvane_test::hann_amplitude(after, 392.0);
        EXPECT_EQ(first > 0.01, !c.first_ends) << first;
        EXPECT_EQ(second > 0.01, !c.second_ends) << second;
        if (c.first_ends && c.second_ends) {
            EXPECT_LT(peak(after), kSilent);
        }
    }
}

// The manual's `--note-off -1`: korvane-host's note-off for every key ends a held note.
TEST(InstrumentsCommand, ANoteOffForEveryKeyEndsTheHeldNote) {
    korvane_test::TempFolder temp;
    const std::string in = (temp.path() / "silence.wav").string(), out = (temp.path() / "out.wav").string();
    std::string error;
    ASSERT_TRUE(host::write_wav(in, host::Audio{std::vector<float>(72000), std::vector<float>(72000), 48000.0}, error))
        << error;
    const host_tests::Ran ran = host_tests::run(std::string(build_paths::host_exe) + " process " +
                                                build_paths::bundle_unpinned + " synth " + in + " " + out +
                                                " --note-on 60:0.8@0 --note-off -1:0@24000");
    ASSERT_EQ(ran.status, 0) << ran.output;
    host::Audio a;
    ASSERT_TRUE(host::read_audio(out, a, error)) << error;
    ASSERT_EQ(a.left.size(), 72000u);
    EXPECT_GT(peak(a.left, 12000, 24000), 0.05f);
    EXPECT_LT(peak(a.left, 24000 + kReleased, 72000), kSilent);
}


// A note's @FRAME is where it starts, inside a block as at its start, whatever the block sizes: the synth is
// silent before that frame and sounds from it.
TEST(InstrumentsCommand, ANoteStartsAtItsFrameInsideABlock) {
    korvane_test::TempFolder temp;
    const std::string in = (temp.path() / "silence.wav").string(), out = (temp.path() / "out.wav").string();
    std::string error;
    ASSERT_TRUE(host::write_wav(in, host::Audio{std::vector<float>(12000), std::vector<float>(12000), 48000.0}, error))
        << error;
    const struct Case {
        std::size_t frame;
        const char* blocks;
    } cases[] = {{3000, "--block 512"}, {2560, "--block 512"}, {7777, "--block 4096"}, {5001, "--random-blocks 7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + " " + c.blocks);
        const host_tests::Ran ran = host_tests::run(std::string(build_paths::host_exe) + " process " +
                                                    build_paths::bundle_unpinned + " synth " + in + " " + out + " " +
                                                    c.blocks + " --note-on 60:0.8@" + std::to_string(c.frame));
        ASSERT_EQ(ran.status, 0) << ran.output;
        host::Audio a;
        ASSERT_TRUE(host::read_audio(out, a, error)) << error;
        ASSERT_EQ(a.left.size(), 12000u);
        EXPECT_EQ(peak(a.left, 0, c.frame), 0.0f);
        EXPECT_EQ(peak(a.right, 0, c.frame), 0.0f);
        EXPECT_GT(peak(a.left, c.frame, c.frame + 8), 0.0f);
        EXPECT_GT(peak(a.left, c.frame, c.frame + 2400), 0.05f);
    }
}

}  // namespace
