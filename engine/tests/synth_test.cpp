// The basic synthesizer measured through its output: pitch per wave, voice stealing, envelope stages,
// sample-accurate events and an allocation-free audio path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/factory.h"
#include "dsp/synth/synth.h"
#include "dsp/tap/fx_tap.h"
#include "note_render.h"
#include "support/alloc_count.h"
#include "support/sound_kit.h"

namespace {

using dsp::MidiEvent;
using dsp::synth::Synth;
using dsp::synth::Voice;

constexpr float kRate = 48000.0f;

MidiEvent on(std::uint32_t at, std::uint8_t note, std::uint8_t vel = 100) { return MidiEvent::make(at, 0x90, note, vel); }
MidiEvent off(std::uint32_t at, std::uint8_t note) { return MidiEvent::make(at, 0x80, note, 0); }

Synth prepared(const dsp::ParamMap& params = {}) {
    Synth s;
    s.prepare(4096, kRate);
    s.set_params(params);
    return s;
}

std::vector<float> render(Synth& s, std::size_t n, const std::vector<MidiEvent>& events = {}, std::size_t block = 512) {
    return korvane_test::render_notes(s, n, events, block).left;
}

TEST(Synth, EveryWavePlaysTheNotesPitch) {
    struct Case {
        int wave;
        std::uint8_t note;
        double hz;
    };
    const Case cases[] = {
        {0, 69, 440.0},   {1, 57, 220.0},    {2, 81, 880.0},    {3, 60, 261.6256},
        {0, 45, 110.0},   {2, 72, 523.2511}, {1, 93, 1760.0},
    };
    for (const Case& k : cases) {
        // A wide-open filter so the fundamental stays the strongest partial.
        Synth s = prepared({{"wave", double(k.wave)}, {"cutoff", 18000.0}, {"resonance", 0.707}});
        const std::vector<float> out = render(s, 24000, {on(0, k.note)});
        const auto tone = korvane_test::strongest_tone(out, kRate, 4800, 24000);
        EXPECT_NEAR(tone.hz, k.hz, k.hz * 5e-4) << "wave " << k.wave << " note " << int(k.note);
    }
}

TEST(Synth, TheSeventeenthNoteStealsTheOldestVoice) {
    Synth s = prepared();
    std::vector<MidiEvent> events;
    for (std::uint8_t i = 0; i < 17; ++i) events.push_back(on(10 * i, std::uint8_t(40 + i)));
    render(s, 1024, events);
    // The first note (40) lost its voice to the 17th (56); the fifteen in between keep sounding.
    std::vector<int> notes;
    for (const Voice& v : s.voices()) {
        EXPECT_NE(v.stage, Voice::off);
        notes.push_back(v.note);
    }
    std::sort(notes.begin(), notes.end());
    std::vector<int> expected;
    for (int n = 41; n <= 56; ++n) expected.push_back(n);
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(s.tap()->meter(0), 16.0f);
    // The first note had the first voice; the thief took it over.
    EXPECT_EQ(s.voices()[0].note, 56);
    EXPECT_EQ(s.voices()[0].stamp, 17u);
}

TEST(Synth, AStolenVoiceFadesOutInsteadOfClicking) {
    // Sixteen held notes, then a seventeenth takes the oldest voice. The largest step from one sample to the
    // next around the steal stays within the steady sound's own largest steps (restarting the voice from
    // zero left a jump of four times that).
    for (int wave : {0, 2}) {
        Synth s = prepared({{"wave", double(wave)}});
        std::vector<MidiEvent> events;
        for (std::uint8_t i = 0; i < 16; ++i) events.push_back(on(0, std::uint8_t(48 + i)));
        events.push_back(on(24000, 64));
        const std::vector<float> out = render(s, 24000 + 4800, events);
        auto largest_step = [&](std::size_t from, std::size_t to) {
            float m = 0.0f;
            for (std::size_t i = from; i < to; ++i) m = std::max(m, std::abs(out[i] - out[i - 1]));
            return m;
        };
        const float steady = largest_step(9600, 24000);
        ASSERT_GT(steady, 0.0f);
        RecordProperty(std::string("steal_step_over_steady_wave_") + std::to_string(wave),
                       std::to_string(largest_step(24000, 24000 + 960) / steady));
        EXPECT_LE(largest_step(24000, 24000 + 960), 1.25f * steady) << "wave " << wave;
    }
}

TEST(Synth, TheSameNoteTwiceSoundsOnTwoVoicesAndOneNoteOffReleasesBoth) {
    Synth s = prepared();
    render(s, 512, {on(0, 60), on(100, 60), off(300, 60)});
    int releasing = 0;
    for (const Voice& v : s.voices()) releasing += v.stage == Voice::release;
    EXPECT_EQ(releasing, 2);
}

TEST(Synth, EnvelopeStages) {
    struct Case {
        const char* what;
        dsp::ParamMap params;
        std::vector<MidiEvent> events;
        std::size_t frames;
        std::uint8_t stage;
        float level, tolerance;
    };
    const Case cases[] = {
        // 100 ms of linear attack, released 10 ms in: released from about 0.1, not from the top.
        {"note-off in the attack", {{"attack_ms", 100.0}, {"release_ms", 1000.0}}, {on(0, 60), off(480, 60)}, 481,
         Voice::release, 0.1f, 0.003f},
        // Sustain 1: the decay ends as soon as the attack reaches the top.
        {"sustain 1 holds the top", {{"sustain", 1.0}, {"attack_ms", 1.0}}, {on(0, 60)}, 4800, Voice::sustain, 1.0f,
         0.0f},
        // Decay time constant 50 ms: after 0.5 s the level is within 0.001 of 0.7 and the stage is sustain.
        {"decay settles on the sustain", {}, {on(0, 60)}, 24000, Voice::sustain, 0.7f, 0.001f},
        // Release 250 ms: about 60 dB down at 250 ms, below 0.0001 (off) well before 400 ms.
        {"release ends", {{"sustain", 1.0}}, {on(0, 60), off(4800, 60)}, 4800 + 19200, Voice::off, 0.0f, 1e-4f},
        // CC 123 releases every sounding voice.
        {"all notes off", {}, {on(0, 60), on(0, 64), MidiEvent::make(2400, 0xb3, 123, 0)}, 2401, Voice::release,
         0.82f, 0.01f},
    };
    for (const Case& k : cases) {
        Synth s = prepared(k.params);
        render(s, k.frames, k.events);
        const Voice& v = s.voices()[0];
        EXPECT_EQ(v.stage, k.stage) << k.what;
        EXPECT_NEAR(v.level, k.level, k.tolerance) << k.what;
    }
}

TEST(Synth, AReleaseEndsInsideABlockAndTheOutputIsThenExactlyZero) {
    Synth s = prepared({{"release_ms", 20.0}, {"wave", 3.0}});
    const std::vector<float> out = render(s, 9600, {on(0, 60), off(2400, 60)}, 9600);
    // From about 0.82 at frame 2400, a time constant of 20 / 6.9 ms reaches 0.0001 (the end) about 26 ms
    // later.
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0f) last = i;
    }
    EXPECT_GT(last, 3600u);
    EXPECT_LT(last, 3700u);
    EXPECT_EQ(s.voices()[0].stage, Voice::off);
    EXPECT_EQ(s.tap()->meter(0), 0.0f);
    EXPECT_EQ(s.tap()->meter(1), 0.0f);
}

// A host's panic button sends all sound off (CC 120) and a host sends all notes off (CC 123) on any channel: every
// sounding voice releases from where it is (attack, decay or sustain), exactly as its note-off would have released
// it, a voice already releasing goes on as it was, and once the release has run out the output is exactly zero.
TEST(Synth, AllSoundOffAndAllNotesOffReleaseEveryVoiceAsItsNoteOffWould) {
    struct Case {
        const char* what;
        std::uint8_t status, controller;
        std::uint32_t at;
    };
    // Attack 5 ms (240 frames), decay time constant 0.05 s: frame 100 is in the attack, 1200 in the decay.
    const Case cases[] = {
        {"all sound off, held notes sustaining", 0xb0, 120, 24000},
        {"all sound off on channel 10, in the attack", 0xb9, 120, 100},
        {"all sound off on channel 16, in the decay", 0xbf, 120, 1200},
        {"all notes off, held notes sustaining", 0xb0, 123, 24000},
        {"all notes off on channel 4, in the decay", 0xb3, 123, 1200},
    };
    const dsp::ParamMap params = {{"release_ms", 40.0}};
    for (const Case& k : cases) {
        // Three held notes and one already releasing when the controller comes.
        std::vector<MidiEvent> notes = {on(0, 60), on(0, 64, 90), on(20, 67, 70), on(0, 72), off(k.at / 2, 72)};
        std::vector<MidiEvent> controller = notes, note_offs = notes;
        controller.push_back(MidiEvent::make(k.at, k.status, k.controller, 0));
        for (std::uint8_t key : {60, 64, 67}) note_offs.push_back(off(k.at, key));
        const std::size_t frames = k.at + 9600;
        Synth a = prepared(params), b = prepared(params);
        const std::vector<float> out = render(a, frames, controller);
        const std::vector<float> expected = render(b, frames, note_offs);
        ASSERT_GT(std::abs(out[k.at - 1]), 0.0f) << k.what << ": nothing sounded before the controller";
        std::size_t first_wrong = frames;
        for (std::size_t i = 0; i < frames && first_wrong == frames; ++i) {
            if (out[i] != expected[i]) first_wrong = i;
        }
        EXPECT_EQ(first_wrong, frames) << k.what << ": differs from the note-offs from frame " << first_wrong;
        // 40 / 6.9 ms from at most 1 to 0.0001 takes about 53 ms (2560 frames); the rest is silence.
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(k.at + 4800), out.end(), [](float v) { return v == 0.0f; }))
            << k.what << ": still sounding 0.1 s after the controller";
        for (const Voice& v : a.voices()) EXPECT_EQ(v.stage, Voice::off) << k.what;
    }
}

TEST(Synth, EventsAreSampleAccurateAndLateOffsetsMeanTheBlockEnd) {
    // The triangle starts at +1, so a note's first frame is audible.
    for (double wave : {3.0, 7.0}) {
        Synth s = prepared({{"wave", wave}});
        std::vector<float> l(256), r(256);
        const MidiEvent events[] = {on(100, 60), on(5000, 64)};  // the second lies past the block
        dsp::ProcessCtx ctx;
        ctx.events = events;
        s.process(l, r, ctx);
        const auto first = std::find_if(l.begin(), l.end(), [](float v) { return v != 0.0f; }) - l.begin();
        EXPECT_EQ(first, 100) << wave;
        EXPECT_EQ(l, r);
        int sounding = 0;
        for (const Voice& v : s.voices()) sounding += v.stage != Voice::off;
        EXPECT_EQ(sounding, 2) << "the late note-on is handled at the block end";
        EXPECT_EQ(s.voices()[1].level, 0.0f) << "and renders nothing in this block";
    }
}

TEST(Synth, WavesAboveThreeAreTheTriangle) {
    Synth a = prepared({{"wave", 3.0}});
    Synth b = prepared({{"wave", 9.4}});
    EXPECT_EQ(render(a, 4800, {on(0, 57)}), render(b, 4800, {on(0, 57)}));
}

TEST(Synth, SilenceIsExactZerosAndThroughTheFactory) {
    auto p = dsp::create("synth");
    ASSERT_NE(p, nullptr);
    p->prepare(512, kRate);
    p->set_params(dsp::default_params("synth"));
    std::vector<float> l(512, 0.5f), r(512, 0.5f);
    p->process(l, r, {});
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(p->tap()->meter(0), 0.0f);
    EXPECT_EQ(p->tap()->meter(1), 0.0f);
    // A full-velocity default note peaks near -12 dB (gain 0.25, saw through the default filter).
    const MidiEvent note = on(0, 57, 127);
    dsp::ProcessCtx ctx;
    ctx.events = std::span(&note, 1);
    p->process(l, r, ctx);
    const float peak = std::abs(*std::max_element(l.begin(), l.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.15f);
    EXPECT_LT(peak, 0.4f);
}

TEST(Synth, AllocatesNothingWhilePlaying) {
    Synth s = prepared();
    std::vector<float> l(256), r(256);
    std::vector<MidiEvent> events;
    for (std::uint8_t i = 0; i < 20; ++i) events.push_back(on(i * 10, std::uint8_t(40 + i)));
    events.push_back(MidiEvent::make(250, 0xb0, 120, 0));
    dsp::ProcessCtx ctx;
    ctx.events = events;
    const dsp::ParamMap params = {{"cutoff", 1000.0}, {"wave", 1.0}};
    korvane_test::AllocScope scope;
    s.process(l, r, ctx);
    s.set_params(params);
    s.process(l, r, {});
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
