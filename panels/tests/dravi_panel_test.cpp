// The vocoder panel on a recording host with a fake tap: its layouts, the status sentence, the band count and the
// bars' places, whole frames read from the tap rings, the meters and the held sung note, and the edits its
// controls send (a key or scale pick turns the project key off in the same edit).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/tap/fx_tap.h"
#include "fake_host.h"
#include "gui_frame.h"
#include "panels/dravi/panel.h"

namespace {

namespace dv = panels::dravi;
using panel_test::FakeHost;
using panel_test::GuiFrame;

// FakeHost starts as "toskel", and its model() falls back to the default in the rows of the
// plug-in that id names. Setting id here makes a parameter the test leaves alone read as the
// vocoder's default.
FakeHost vocoder_host() {
    FakeHost h;
    h.id = "vocoder";
    return h;
}

TEST(DraviLayout, WideAndTallDecideTheGridTheKnobsAndTheBottomRow) {
    struct Case {
        float w, h;
        bool wide, tall;
        float pad, header, knob, anchor_from_bottom;
    };
    // The sizes sit on both sides of the two limits: 780 wide still counts as wide and 779 does
    // not, 400 high still counts as tall and 399 does not. The limits are independent, so width
    // picks the pad and knob size while height picks the header.
    const std::vector<Case> cases{
        {1040, 640, true, true, 16, 30, 44, 96},
        {780, 400, true, true, 16, 30, 44, 96 + 34},  // its value fields take two rows
        {779, 640, false, true, 10, 30, 30, 30},
        {1040, 399, true, false, 16, 20, 44, 44},
        {700, 400, false, true, 10, 30, 30, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        const dv::Layout L = dv::layout_of({0, 0, k.w, k.h});
        EXPECT_EQ(L.wide, k.wide);
        EXPECT_EQ(L.tall, k.tall);
        EXPECT_EQ(L.pad, k.pad);
        EXPECT_EQ(L.header, k.header);
        EXPECT_EQ(L.knob, k.knob);
        // Measured up from the bottom edge, so the expected number is the height of the rows under
        // the anchor: 96 + 34 = 130 points at 780 wide, where the value fields wrap, against 96 at
        // 1040.
        EXPECT_EQ(L.bottom - L.anchor, k.anchor_from_bottom);
        // The display leaves room for the notes grid only when wide.
        EXPECT_EQ(L.display.x1, k.wide ? L.right - 164.0f : L.right);
        EXPECT_EQ(L.display.y1, L.anchor - 96.0f);
        EXPECT_EQ(L.display.y0, L.top + L.header);
    }
}

TEST(DraviStatus, TheSentenceFollowsCarrierNotesAndChord) {
    dv::Session s;
    s.key = "D";
    s.scale = "minor";
    s.tracks = {{"t1", "Pad synth", true}, {"t2", "Keys", true}};
    // The cases below hold plain pointers to s, picked and missing, so these sessions have to stay
    // alive until the loop has run.
    dv::Session picked = s;
    picked.carrier = "t1";
    picked.notes = "t2";
    dv::Session missing = s;
    // No track has the id "t9", so the lookup of its name fails and the sentence shows "?" in its
    // place.
    missing.carrier = "t9";
    struct Case {
        dv::StatusInputs in;
        std::string text;
    };
    // The inputs run carrier, notes, chord, key, scale, held note, session. In {0, 0, 3, 2, 1, 48}
    // chord 3 gives triads, key 2 is D (semitones above C) and scale 1 is minor; note 48 reads as
    // C3. With a session, its track names replace the wording about the sidechain or the host, and
    // a session without a pick gets a sentence of its own.
    const std::vector<Case> cases{
        {{1, 0, 0, 0, 0, 48, nullptr}, "The sidechain input speaks the words"},
        {{1, 0, 0, 0, 0, 48, &picked}, "Pad synth speaks the words"},
        {{1, 0, 0, 0, 0, 48, &missing}, "? speaks the words"},
        {{1, 0, 0, 0, 0, 48, &s}, "No carrier track picked: the synth is standing in"},
        {{0, 0, 0, 0, 0, 48, nullptr}, "One note on the sung melody"},
        {{0, 0, 3, 2, 1, 48, nullptr}, "Triads on every sung note, from D minor"},
        {{0, 0, 5, 9, 8, 48, nullptr}, "Open chords on every sung note, from A major pentatonic"},
        {{0, 1, 0, 0, 0, 48, nullptr}, "One held chord on C3"},
        {{0, 2, 0, 0, 0, 48, nullptr}, "Plays the notes the host sends it"},
        {{0, 2, 0, 0, 0, 48, &picked}, "Plays the notes of Keys"},
        {{0, 2, 0, 0, 0, 48, &s}, "Plays what you play: arm the track and hold a chord"},
        {{0, 3, 0, 7, 1, 48, nullptr}, "Chords from G minor that move only when the melody leaves them"},
    };
    for (const Case& k : cases) EXPECT_EQ(dv::status_sentence(k.in), k.text);
}

TEST(DraviBands, CountComesFromTheTapWhenItHoldsOne) {
    struct Case {
        std::optional<float> tap;
        double param;
        std::size_t count;
    };
    // A tap value above zero wins over the parameter and loses its fraction: 12.7 gives 12. Zero
    // means the tap holds no count yet, so the parameter decides. Either source ends up within 8
    // to 32, so 3 becomes 8 and 64 becomes 32, and a NaN parameter gives 8.
    const std::vector<Case> cases{
        {std::nullopt, 20, 20}, {std::nullopt, 3, 8},  {std::nullopt, 40, 32}, {std::nullopt, NAN, 8},
        {12.7f, 20, 12},        {0.0f, 20, 20},        {0.0f, 4, 8},           {64.0f, 8, 32},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dv::band_count(k.tap, k.param), k.count) << (k.tap ? *k.tap : -1.0f) << " " << k.param;
}

TEST(DraviBands, BarWidthsAndTheFormantShift) {
    const float W = 800.0f;
    for (std::size_t count : {8u, 32u}) {
        const auto b = dv::bars(count, 90, 9000, 0, 12, W);
        // A bar takes its share of the width less a 2-point gap: 800 / 8 - 2 = 98 points for 8
        // bands, 800 / 32 - 2 = 23 for 32. The field holds half of that.
        EXPECT_NEAR(2.0f * b[0].half, W / float(count) - 2.0f, 1e-4f) << count;
        EXPECT_EQ(b[0].voice_x, b[0].carrier_x);
    }
    // Here the share is 40 / 32 = 1.25 points, which less the gap would be negative; the floor
    // keeps half at 1.
    EXPECT_EQ(dv::bars(32, 90, 9000, 0, 12, 40)[0].half, 1.0f);  // never under 2 points wide
    // +12 semitones: each carrier bar sits where a band one octave up would (inside the axis).
    const auto up = dv::bars(20, 90, 9000, 12, 12, W);
    // The axis is logarithmic and 90 to 9000 Hz is a ratio of 100, so one octave covers log 2 /
    // log 100 of the width, about 120.4 of 800 points.
    const float octave = W * float(std::log(2.0) / std::log(100.0));
    // The top two of the 20 bands are left out: shifted up an octave they come near or past the
    // clamp at 1.08 of the width, where the distance would no longer be a full octave.
    for (std::size_t b = 0; b < 18; ++b) EXPECT_NEAR(up[b].carrier_x - up[b].voice_x, octave, 1e-3f) << b;
    EXPECT_NEAR(dv::axis_x(1e6, 90, 9000, 12, W), 12 + 1.08f * W, 1e-3f);  // clamped past the top
}

TEST(DraviTap, FramesLeaveOutTheOneBeingWritten) {
    dsp::tap::TapRing ring(4096);
    // Pushes 101 values, 0 to 100: three whole frames of 32 (0 to 95) and five values of a fourth.
    for (int i = 0; i < 32 * 3 + 5; ++i) ring.push(float(i));
    std::vector<float> buf;
    dv::frames(ring, 2, buf);
    ASSERT_EQ(buf.size(), 64u);
    EXPECT_EQ(buf[0], 32.0f);   // frames 1 and 2; the 5 values of frame 3 are left out
    EXPECT_EQ(buf[63], 95.0f);
    dv::frames(ring, 5, buf);  // more frames than were written: zeros in front
    EXPECT_EQ(buf[0], 0.0f);
    // Five frames are 160 values but 96 were written in whole frames, so 64 zeros lead and the
    // newest whole frame still ends the buffer.
    EXPECT_EQ(buf[5 * 32 - 1], 95.0f);
}

TEST(DraviMeters, LevelsColoursAndNames) {
    EXPECT_EQ(dv::lev(1.0f), 1.0f);
    // The level is linear in decibels from -60 to 0: 0.0316228 is -30 dB, halfway up the meter.
    EXPECT_NEAR(dv::lev(0.0316228f), 0.5f, 1e-5f);
    EXPECT_EQ(dv::lev(0.001f), 0.0f);  // -60 dB is the floor
    EXPECT_EQ(dv::lev(0.0f), 0.0f);
    EXPECT_EQ(dv::meter_step(0.2f, 0.7f, 0.016f), 0.7f);  // rises at once
    // A falling meter closes 14 times the frame time of the gap: 0.05 s closes 0.7 of the 0.5 gap,
    // from 0.7 down to 0.35. At 0.1 s the share would be 1.4 and is capped at 1, so the meter
    // lands on the target without passing it.
    EXPECT_NEAR(dv::meter_step(0.7f, 0.2f, 0.05f), 0.7f - 0.5f * 0.7f, 1e-6f);
    EXPECT_NEAR(dv::meter_step(0.7f, 0.2f, 0.1f), 0.2f, 1e-6f);  // all the way at 1/14 s and longer
    EXPECT_EQ(dv::run_color(0.0f), (panels::theme::Rgb{123, 97, 242, 255}));
    EXPECT_EQ(dv::run_color(1.0f), (panels::theme::Rgb{111, 227, 204, 255}));
    EXPECT_EQ(dv::run_color(0.5f), (panels::theme::Rgb{229, 130, 198, 255}));
    EXPECT_EQ(dv::run_color(-3.0f), dv::run_color(0.0f));
    EXPECT_EQ(dv::note_name(60.0f), "C4");
    // A fractional note goes to the nearest semitone, here 61.5 up to 62.
    EXPECT_EQ(dv::note_name(61.5f), "D4");
    EXPECT_EQ(dv::note_name(11.0f), "B-1");
}

// A vocoder tap: two trace rings and the value slots.
std::shared_ptr<dsp::tap::FxTap> vocoder_tap() { return dsp::tap::FxTap::make(2, 1024); }

TEST(DraviPanelFrame, MetersFollowTheTapAndASungNoteIsHeldHalfASecond) {
    FakeHost host = vocoder_host();
    host.meters = vocoder_tap();
    auto& t = *host.meters;
    t.set_meter(dv::kSlotBands, 16.0f);
    t.set_meter(dv::kSlotSung, 64.0f);
    for (int i = 0; i < 32; ++i) t.ring(0).push(i == 3 ? 1.0f : 0.0f);
    // Writes 21 frames to the second ring, silent except band 5 of the last one at -30 dB. The 0.5
    // expected below therefore shows that the meter takes its level from the newest frame.
    for (int i = 0; i < 21 * 32; ++i) t.ring(1).push(i >= 20 * 32 && i % 32 == 5 ? 0.0316228f : 0.0f);
    dv::DraviUi ui;
    GuiFrame f(1040, 640);
    dv::panel(host, {0, 0, 1040, 640}, ui);
    EXPECT_EQ(ui.track, "plugin");
    // Full level after a single panel call, because meters rise at once; a smoothed rise would
    // still be under 1 here.
    EXPECT_EQ(ui.voice[3], 1.0f);
    EXPECT_EQ(ui.voice[4], 0.0f);
    EXPECT_NEAR(ui.carrier[5], 0.5f, 1e-5f);
    EXPECT_EQ(ui.held, 64.0f);
    t.set_meter(dv::kSlotSung, 0.0f);
    int frames_shown = 0;
    // The limit of 60 ends the loop even if the hold does not run out; the count would then break
    // the upper bound below.
    for (int i = 0; i < 60 && ui.hold > 0.0f; ++i) {
        f.next(-1, -1);  // 1/60 s per frame
        dv::panel(host, {0, 0, 1040, 640}, ui);
        if (ui.hold > 0.0f) ++frames_shown;
    }
    // Half a second is 30 frames of 1/60 s. The margin allows for rounding in the countdown and
    // for the frame in which it reaches zero, which is not counted.
    EXPECT_GE(frames_shown, 28);
    EXPECT_LE(frames_shown, 30);
    // Another track id starts over.
    dv::panel(host, {0, 0, 1040, 640}, ui, "t2");
    EXPECT_EQ(ui.track, "t2");
    EXPECT_EQ(ui.held, 0.0f);
}

TEST(DraviPanelControls, KeyAndScalePicksTurnTheProjectKeyOff) {
    struct Case {
        const char* what;
        float offset;  // the dropdown's left edge, in units of u after the carrier, notes and chord controls
        std::size_t pick;
        // Expected edits in sending order. The value that was not picked goes along at its present
        // setting: picking key 4 resends scale 1, and picking scale 3 resends key 2.
        std::vector<std::pair<std::string, double>> edits;
    };
    const std::vector<Case> cases{
        {"key", 0.0f, 4, {{"follow_project", 0}, {"key", 4}, {"scale", 1}}},
        {"scale", 7.0f, 3, {{"follow_project", 0}, {"key", 2}, {"scale", 3}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = vocoder_host();
        host.values = {{"key", 2}, {"scale", 1}, {"follow_project", 1}, {"notes", 0}};
        dv::DraviUi ui;
        const dv::Rect r{0, 0, 1040, 640};
        const dv::Layout L = dv::layout_of(r);
        const float u = (L.right - L.left - 36.0f) / 100.0f;
        // carrier 24u, notes 24u, chord 13u, each followed by 6 points.
        const float x = L.left + 61.0f * u + 18.0f + (k.offset > 0 ? k.offset * u + 6.0f : 0.0f) + 8.0f;
        const float y1 = L.anchor - 62.0f;
        GuiFrame f(1040, 640);
        const auto draw = [&] { dv::panel(host, r, ui); };
        f.click(x, y1 - 11.0f, draw);
        // The first click opened the menu. Its first entry is hit 13 points under y1 and the
        // others follow 16 points apart, so pick 4 lies 64 points lower.
        f.click(x, y1 + 2 + 5 + 6 + 16 * float(k.pick), draw);
        // A failed ASSERT leaves the test, which keeps sent[0] from being read when nothing was
        // sent. A count of one also shows that opening the menu sends no edit.
        ASSERT_EQ(host.sent.size(), 1u);
        std::vector<std::pair<std::string, double>> got;
        for (const auto& e : host.sent[0].edits) got.emplace_back(e.key, e.value);
        EXPECT_EQ(got, k.edits);
        EXPECT_FALSE(host.sent[0].gesture);
        EXPECT_TRUE(host.commands.empty());
    }
}

TEST(DraviPanelControls, EachControlEditsItsParameter) {
    const dv::Rect r{0, 0, 1040, 640};
    const dv::Layout L = dv::layout_of(r);
    const float u = (L.right - L.left - 36.0f) / 100.0f;
    const float row = L.anchor - 73.0f, menu = L.anchor - 62.0f + 2 + 5 + 6;
    const float bottom = L.bottom - 11.0f, knob_y = L.anchor - 38.0f + L.knob / 2.0f;
    struct Case {
        const char* what;
        // Clicked in order on the same panel state; a dropdown needs two, one to open it and one
        // on the entry.
        std::vector<ImVec2> clicks;
        std::string key;
        double value;
    };
    // The notes control is four equal parts across 24u, so 2.5 / 4 of its width is the middle of
    // the third part, value 2. For the carrier, menu + 16 is the second entry, value 1.
    const std::vector<Case> cases{
        {"carrier: sidechain", {{L.left + 12 * u, row}, {L.left + 12 * u, menu + 16}}, "carrier", 1},
        {"notes: MIDI", {{L.left + 24 * u + 6 + 24 * u * 2.5f / 4, row}}, "notes", 2},
        {"wave: Pulse", {{L.left + 125, bottom}}, "wave", 2},
        {"octave -2", {{L.left + 227, bottom}}, "octave", -2},
        {"octave +2", {{L.left + 347, bottom}}, "octave", 2},
        {"freeze", {{L.right - 55, knob_y}}, "freeze", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = vocoder_host();
        dv::DraviUi ui;
        GuiFrame f(1040, 900);  // room below the panel for a menu
        const auto draw = [&] { dv::panel(host, r, ui); };
        for (const ImVec2& c : k.clicks) f.click(c.x, c.y, draw);
        ASSERT_EQ(host.sent.size(), 1u);
        ASSERT_EQ(host.sent[0].edits.size(), 1u);
        EXPECT_EQ(host.sent[0].edits[0].key, k.key);
        EXPECT_EQ(host.sent[0].edits[0].value, k.value);
    }
}

TEST(DraviPanelControls, SessionPicksRunTheVocoderCommand) {
    const dv::Rect r{0, 0, 1040, 640};
    const dv::Layout L = dv::layout_of(r);
    const float u = (L.right - L.left - 36.0f) / 100.0f;
    const float row = L.anchor - 73.0f, menu = L.anchor - 62.0f + 2 + 5 + 6;
    dv::Session s;
    s.key = "A";
    s.scale = "minor";
    // The flag decides whether a track is offered as a source of notes. "Drums" has it off, so the
    // notes menu leaves that track out while the carrier menu still lists it.
    s.tracks = {{"t1", "Pads", true}, {"t2", "Drums", false}, {"t3", "Keys", true}};
    struct Case {
        const char* what;
        double carrier, notes;
        float x;
        int pick;
        nlohmann::json args;
    };
    // Pick 2 means t2 in the carrier menu, which lists the synth and then the tracks, but t3 in
    // the notes menu, which skips t2; the song follows there as entry 3. With notes at 2, that
    // menu sits right after the notes control, at 48u + 12. "t9" is the track id handed to the
    // panel.
    const std::vector<Case> cases{
        {"carrier from a track", 0, 0, L.left + 12 * u, 2, {{"target", "t9"}, {"carrier_from", "t2"}}},
        {"carrier back to the synth", 1, 0, L.left + 12 * u, 0, {{"target", "t9"}, {"carrier_from", "none"}}},
        {"notes from a track", 0, 2, L.left + 48 * u + 12 + 13 * u, 2, {{"target", "t9"}, {"notes", "midi"}, {"midi_from", "t3"}}},
        {"chords from the song", 0, 2, L.left + 48 * u + 12 + 13 * u, 3, {{"target", "t9"}, {"chords_from", "song"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = vocoder_host();
        host.values = {{"carrier", k.carrier}, {"notes", k.notes}};
        // A fresh copy for each case, so the carrier set on the next line does not carry over into
        // the following one.
        dv::Session session = s;
        if (k.carrier > 0) session.carrier = "t1";
        dv::DraviUi ui;
        GuiFrame f(1040, 900);
        const auto draw = [&] { dv::panel(host, r, ui, "t9", &session); };
        f.click(k.x, row, draw);
        f.click(k.x, menu + 16 * float(k.pick), draw);
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0].name, "vocoder");
        EXPECT_EQ(host.commands[0].args, k.args);
        // With a session a pick goes out as a command alone; a parameter edit beside it would make
        // the same change twice.
        EXPECT_TRUE(host.sent.empty());
    }
}

TEST(DraviPanelControls, ThePanelNeverRunsACommandWithoutASession) {
    // Without a session every control edits parameters; the sidechain carrier and the MIDI source frames send
    // nothing on their own.
    for (double carrier : {0.0, 1.0})
        for (double notes : {0.0, 1.0, 2.0, 3.0}) {
            FakeHost host = vocoder_host();
            host.values = {{"carrier", carrier}, {"notes", notes}};
            dv::DraviUi ui;
            // One wide and one narrow layout, drawn with the same panel state and without a click,
            // so anything recorded would come from drawing alone.
            for (dv::Rect r : {dv::Rect{0, 0, 1040, 640}, dv::Rect{0, 0, 700, 400}}) {
                GuiFrame f(r.x1, r.y1);
                dv::panel(host, r, ui);
            }
            EXPECT_TRUE(host.commands.empty());
            EXPECT_TRUE(host.sent.empty());
        }
}

}  // namespace
