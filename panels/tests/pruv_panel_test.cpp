// The vocal slice panel on a recording host: its two layouts and the cut strip's grid, the summary line, the
// answers it takes, dropped files, picking, reversing and re-cutting cuts, the flash of a playing cut, and a
// source that cannot be loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "dsp/pruv/state.h"
#include "dsp/tap/fx_tap.h"
#include "fake_host.h"
#include "gui_frame.h"
#include "panels/pruv/panel.h"
#include "support/sound_kit.h"

namespace {

namespace pv = panels::pruv;
using nlohmann::json;
using panel_test::FakeHost;
using panel_test::GuiFrame;

// The panel rectangle shared by most tests here. Click positions are worked out from
// layout_of(kWide), so a test that clicks must also draw the panel in this rectangle.
constexpr pv::Rect kWide{0, 0, 1280, 760};

// The state travels in its encoded form, as a saved model would hold it. Without a state the field
// keeps its default, which stands for a plug-in that has nothing cut yet. The default id matches
// the one the tests pass to the panel.
commands::model::Plugin model_with(std::optional<dsp::pruv::State> state, std::string id = "plugin") {
    commands::model::Plugin m;
    m.id = std::move(id);
    m.kind = "pruv";
    m.name = "pruv";
    if (state) m.state = state->encode();
    return m;
}

// A state of n cuts of one second each, odd ones sung at 61.6 and cut 2 reversed.
dsp::pruv::State cuts(std::size_t n, std::string source = "/nowhere/vocal.wav") {
    // Indices count from zero, so the sung cuts are 1, 3 and so on, while texts shown to the user
    // count from one. The default source does not exist; a test that counts status messages has to
    // clear it or supply a real file, since a failed load is reported too.
    dsp::pruv::State s;
    s.source = std::move(source);
    s.from = "vocal.wav";
    s.how = "notes";
    for (std::size_t i = 0; i < n; ++i) {
        dsp::pruv::Slice c;
        c.s = double(i);
        c.e = double(i) + 1.0;
        if (i % 2 == 1) c.pitch = 61.6f;
        c.rev = i == 2;
        s.slices.push_back(c);
    }
    return s;
}

FakeHost pruv_host() {
    FakeHost h;
    h.id = "pruv";
    return h;
}

TEST(PruvLayout, NarrowBelow780PointsAndTheStripHeightIsClamped) {
    struct Case {
        float w, h;
        bool wide;
        float m, knob, bottom, open, strip;
    };
    // Strip height: 0.42 of the space between the waveform top and the strip bottom, in [44, 120].
    const std::vector<Case> cases{
        {779, 560, false, 10, 30, 0, 150, 0.42f * (560 - 10 - 30 - 44 - 44 - (10 + 28))},
        {780, 560, true, 16, 40, 48, 220, 0.42f * (560 - 16 - 48 - 40 - 44 - 44 - (16 + 28))},
        {780, 260, true, 16, 40, 48, 220, 44},
        {1280, 2000, true, 16, 40, 48, 220, 120},
    };
    // The strip column holds the height before clamping. The first row gives 0.42 * 394 = 165.48,
    // held to 120; the 260-point panel leaves 24 points, or 10.08, raised to 44. The width decides
    // the layout alone: 779 is narrow and 780 wide at the same height.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        const pv::Layout L = pv::layout_of({0, 0, k.w, k.h});
        EXPECT_EQ(L.wide, k.wide);
        EXPECT_EQ(L.m, k.m);
        EXPECT_EQ(L.knob, k.knob);
        EXPECT_EQ(L.bottom_row, k.bottom);
        EXPECT_EQ(L.open_w, k.open);
        EXPECT_NEAR(L.h, std::clamp(k.strip, 44.0f, 120.0f), 1e-3f);
        // The waveform ends 10 points above the top of the strip, so it gives up height whenever
        // the strip grows.
        EXPECT_NEAR(L.wb, L.sb - L.h - 10.0f, 1e-4f);
    }
}

TEST(PruvLayout, StripColumnsFollowTheCutCount) {
    struct Case {
        std::size_t n;
        int columns, rows;
    };
    // Up to 16 cuts share one row with at least 8 columns, so a few cuts do not become huge pads.
    // Beyond that there are two rows of half the count rounded up, but at least 12: 17 gives 12,
    // 25 gives 13 and 48 gives 24. With no cuts the grid keeps 8 columns, so the pad width never
    // divides by zero.
    for (const Case& k : std::vector<Case>{{0, 8, 0}, {1, 8, 1}, {8, 8, 1}, {9, 9, 1}, {12, 12, 1}, {16, 16, 1},
                                           {17, 12, 2}, {20, 12, 2}, {25, 13, 2}, {48, 24, 2}}) {
        const pv::StripGrid g = pv::strip_grid(k.n, 1000, 100);
        EXPECT_EQ(g.columns, k.columns) << k.n;
        EXPECT_EQ(g.rows, k.rows) << k.n;
        // Gaps of 4 points lie between pads and not outside them: 8 columns in 1000 points leave
        // (1000 - 28) / 8 = 121.5 for a pad.
        EXPECT_NEAR(g.pad_w, (1000.0f - 4.0f * float(k.columns - 1)) / float(k.columns), 1e-4f);
    }
    // Two rows share one gap: (100 - 4) / 2 = 48.
    EXPECT_NEAR(pv::strip_grid(20, 1000, 100).pad_h, 48.0f, 1e-4f);
}

TEST(PruvSummary, EachKeymapTellsWhatTheKeysPlay) {
    const dsp::pruv::State five = cuts(5);
    struct Case {
        const dsp::pruv::State* state;
        int keymap;
        std::size_t selected;
        std::string text;
    };
    const dsp::pruv::State none;
    // The selected cut is an index, so 1 reads "cut 2". Five pads from C2 end at E2, counting
    // semitones. The "sung" part appears when the cut has a pitch, here 61.6, which rounds to 62
    // or D4. The string literals are split after \x93 because a hex escape would otherwise swallow
    // the E and 2 of "E2".
    const std::vector<Case> cases{
        {&none, 0, 0, "Open or drop a recording to cut it into a playable instrument"},
        {&five, 0, 1, "5 cuts of vocal.wav. Pads C2\xE2\x80\x93" "E2 pick a cut, keys from C4 play cut 2 (sung D4)"},
        {&five, 0, 0, "5 cuts of vocal.wav. Pads C2\xE2\x80\x93" "E2 pick a cut, keys from C4 play cut 1"},
        {&five, 1, 3, "5 cuts of vocal.wav, one per key from C2"},
        {&five, 2, 3, "Cut 4 of vocal.wav (sung D4) across the whole keyboard"},
    };
    for (const Case& k : cases) EXPECT_EQ(pv::summary(*k.state, k.keymap, k.selected, 60.0), k.text);
    EXPECT_EQ(pv::note_of(61.6f), "D4");
    EXPECT_EQ(pv::note_of(61.5f), "D4");  // halves away from zero
}

TEST(PruvFiles, OnlyAudioSuffixesAreCutAndTheLabelIsTheFileName) {
    for (const char* p : {"/a/b.wav", "/a/B.WAV", "x.aif", "x.AIFF", "x.flac", "x.mp3", "x.ogg", "x.m4a"})
        EXPECT_TRUE(pv::is_audio_path(p)) << p;
    // The whole suffix has to match, whatever its case: ".wave" is not ".wav", and a file merely
    // named "wav" has no suffix.
    for (const char* p : {"/a/notes.txt", "/a/wav", "/a/x.wave", "x.opus", ""}) EXPECT_FALSE(pv::is_audio_path(p)) << p;
    EXPECT_EQ(pv::file_label("/music/take 3.wav"), "take 3.wav");
    EXPECT_EQ(pv::file_label("/music/"), "");
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so the
    // label is valid text whatever the file system returned.
    EXPECT_EQ(pv::file_label("/m/bad\xFFname.wav"), "bad\xEF\xBF\xBDname.wav");
}

// Draws the panel once in a GuiFrame that ends with the call. The host and the ui belong to the
// caller, so replies, messages and load errors carry over from one call to the next.
void frame(FakeHost& host, pv::PruvUi& ui, const commands::model::Plugin& m, pv::Rect r = kWide) {
    GuiFrame f(r.x1, r.y1);
    pv::panel(host, ui, r, "plugin", m);
}

TEST(PruvPanelFrame, AnswersStartAndEndCuts) {
    struct Case {
        const char* what;
        std::string key;
        panels::host::Answer answer;
        bool request;  // a "pruv" request follows
        std::vector<std::pair<std::string, bool>> statuses;
    };
    // A picked path starts a cut and a cut's answer ends one. A cancelled dialog is an error
    // answer but stays silent, while a failed cut shows its error text. The last row has a count
    // below zero and no file name: it yields no message, yet still ends the cut.
    const std::vector<Case> cases{
        {"a picked file is cut", "pruv_pick", json("/music/take.wav"), true, {}},
        {"a cancelled dialog does nothing", "pruv_pick", core::error("cancelled"), false, {}},
        {"a finished cut", "pruv_cut", json{{"cuts", 7u}, {"from", "take.wav"}}, false, {{"Cut take.wav into 7 pieces", false}}},
        {"a cut that kept part of the recording", "pruv_cut",
         json{{"cuts", 16u}, {"from", "take.wav"}, {"note", "kept the first 120 s of the 130 s asked: a recording is at most 120 s"}},
         false,
         {{"Cut take.wav into 16 pieces: kept the first 120 s of the 130 s asked: a recording is at most 120 s", false}}},
        {"a failed cut", "pruv_cut", core::error("cannot open take.wav: gone"), false, {{"cannot open take.wav: gone", true}}},
        {"a reply of another shape", "pruv_cut", json{{"cuts", -1}}, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = pruv_host();
        pv::PruvUi ui;
        // This has to equal the model's id. For a different id the panel resets its state, and the
        // cutting mark set on the next line would be lost.
        ui.model_id = "plugin";
        ui.cutting = "earlier";
        host.replies.emplace(k.key, k.answer);
        dsp::pruv::State st;
        st.how = "transients";
        frame(host, ui, model_with(st));
        EXPECT_EQ(host.statuses, k.statuses);
        ASSERT_EQ(host.requests.size(), k.request ? 1u : 0u);
        if (k.request) {
            EXPECT_EQ(host.requests[0].key, "pruv_cut");
            EXPECT_EQ(host.requests[0].name, "pruv");
            // The request takes its mode from the plug-in's state, so a newly picked file is cut
            // the way the previous one was.
            EXPECT_EQ(host.requests[0].args, (json{{"source", "/music/take.wav"}, {"how", "transients"}}));
            EXPECT_EQ(ui.cutting, "take.wav");
        } else {
            // Both pick answers leave a cut marked as running: the picked file replaces the label,
            // and the cancelled dialog leaves "earlier" in place. The answers under "pruv_cut"
            // clear it, including the failed and the malformed one; otherwise the panel would stay
            // busy for good.
            EXPECT_EQ(ui.cutting.has_value(), k.key == "pruv_pick");  // only a cut's answer ends cutting
        }
    }
}

TEST(PruvPanelFrame, ANewModelResetsThePanelState) {
    FakeHost host = pruv_host();
    pv::PruvUi ui;
    ui.model_id = "other";
    ui.flash = {1.0f, 1.0f};
    ui.cutting = "x.wav";
    ui.waveform = pv::Waveform{"/x.wav", {}, 1.0};
    // A model without a state gives the panel nothing to fill these fields with again, so what is
    // checked afterwards is the reset itself.
    frame(host, ui, model_with(std::nullopt));
    EXPECT_EQ(ui.model_id, "plugin");
    EXPECT_TRUE(ui.flash.empty());
    EXPECT_FALSE(ui.cutting);
    EXPECT_FALSE(ui.waveform);
}

TEST(PruvPanelFrame, DropsCutTheFirstAudioFileWhileThePointerIsOverThePanel) {
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        bool pointer_outside;
        std::string cut;  // empty: none
        bool error, kept;
    };
    // The text file is skipped and the first audio file wins, so b.wav is ignored. A drop with no
    // audio is still taken from the host, along with an error. With the pointer elsewhere the drop
    // stays in place for the view it was meant for.
    const std::vector<Case> cases{
        {"a text file and a .WAV", {"/d/notes.txt", "/d/Take.WAV", "/d/b.wav"}, false, "/d/Take.WAV", false, false},
        {"only a text file", {"/d/notes.txt"}, false, "", true, false},
        {"over another view", {"/d/a.wav"}, true, "", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = pruv_host();
        host.drop = k.paths;
        pv::PruvUi ui;
        GuiFrame f(1400, 800);
        // The frame is 1400 points wide and the panel 1280, so x = 1350 lies inside the window but
        // outside the panel.
        if (k.pointer_outside) f.next(1350, 100);
        dsp::pruv::State st = cuts(3);
        st.source.reset();  // no recording to load: the statuses are the drop's alone
        pv::panel(host, ui, kWide, "plugin", model_with(st));
        EXPECT_EQ(host.drop.has_value(), k.kept);
        ASSERT_EQ(host.requests.size(), k.cut.empty() ? 0u : 1u);
        if (!k.cut.empty()) {
            EXPECT_EQ(host.requests[0].args, (json{{"source", k.cut}, {"how", "notes"}}));
        }
        EXPECT_EQ(host.statuses.size(), k.error ? 1u : 0u);
        if (k.error) {
            EXPECT_EQ(host.statuses[0], std::make_pair(std::string("Pruv cuts audio files (wav, aiff, flac, mp3, ogg)"), true));
        }
    }
}

TEST(PruvPanelPick, EachKeymapSelectsAndPlaysItsWay) {
    struct Case {
        int keymap;
        std::size_t cut;
        bool selects;
        json audition;
    };
    // Keymap 1 plays the cut without selecting it. Keymaps 0 and 2 select it as well, and keymap 2
    // auditions a note in place of a slice: the sung pitch 61.6 rounds to 62, and a cut without a
    // pitch falls back to the root.
    const std::vector<Case> cases{
        {0, 3, true, {{"target", "plugin"}, {"slice", 3}}},
        {1, 3, false, {{"target", "plugin"}, {"slice", 3}}},
        {2, 3, true, {{"target", "plugin"}, {"note", 62}}},  // sung 61.6: note 62
        {2, 2, true, {{"target", "plugin"}, {"note", 57}}},  // no pitch: the root, truncated
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keymap);
        FakeHost host = pruv_host();
        // A fractional root tells truncation from rounding: 57.9 must play 57, whereas a sung
        // pitch is rounded.
        host.values["root"] = 57.9;
        pv::pick_cut(host, "plugin", model_with(cuts(5)), k.cut, k.keymap);
        ASSERT_EQ(host.sent.size(), k.selects ? 1u : 0u);
        if (k.selects) {
            EXPECT_EQ(host.sent[0].edits[0].key, "slice");
            EXPECT_EQ(host.sent[0].edits[0].value, double(k.cut));
            EXPECT_FALSE(host.sent[0].gesture);
        }
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0].name, "pruv_audition");
        EXPECT_EQ(host.commands[0].args, k.audition);
    }
}

// The centre of pad i in the wide layout.
ImVec2 pad_centre(std::size_t n, std::size_t i) {
    // Uses the panel's own layout and grid functions, so clicks follow a change in either. The
    // 4-point gap is repeated by hand and has to match the strip's. The position is right only
    // when the panel is drawn in kWide with the same n cuts, since n sets the number of columns.
    const pv::Layout L = pv::layout_of(kWide);
    const pv::StripGrid g = pv::strip_grid(n, L.x1 - L.x0, L.h);
    const float x = L.x0 + (g.pad_w + 4.0f) * float(int(i) % g.columns);
    const float y = L.sb - L.h + (g.pad_h + 4.0f) * float(int(i) / g.columns);
    return ImVec2(x + g.pad_w / 2, y + g.pad_h / 2);
}

TEST(PruvPanelStrip, ClickPlaysAPadAndRightClickReversesIt) {
    struct Case {
        std::size_t pad;
        bool right;
        std::string command;
        json args;
    };
    // The command carries the wanted direction and not a request to flip. Cut 1 plays forwards, so
    // it is sent true; cut 2 starts out reversed in cuts(), so it is sent false.
    const std::vector<Case> cases{
        {1, false, "pruv_audition", {{"target", "plugin"}, {"slice", 1}}},
        {1, true, "pruv_slice", {{"target", "plugin"}, {"slice", 1}, {"reverse", true}}},
        {2, true, "pruv_slice", {{"target", "plugin"}, {"slice", 2}, {"reverse", false}}},  // already reversed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command + std::to_string(k.pad));
        FakeHost host = pruv_host();
        pv::PruvUi ui;
        const auto m = model_with(cuts(4));
        GuiFrame f(1280, 760);
        const ImVec2 p = pad_centre(4, k.pad);
        const auto draw = [&] { pv::panel(host, ui, kWide, "plugin", m); };
        if (k.right) {
            // The pointer rests on the pad for two drawn frames before the press, because ImGui
            // can only find a window under the pointer once that window has been drawn.
            f.next(p.x, p.y);
            draw();
            f.next(p.x, p.y);
            draw();
            // The button changes before next(): ImGui works out clicks from MouseDown when a frame
            // begins, so a later change would not be seen by this draw.
            ImGui::GetIO().MouseDown[1] = true;
            f.next(p.x, p.y);
            draw();
            ImGui::GetIO().MouseDown[1] = false;
            f.next(p.x, p.y);
            draw();
        } else {
            f.click(p.x, p.y, draw);
        }
        // One command over the whole sequence of frames: pressing and releasing must not both
        // trigger it.
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0].name, k.command);
        EXPECT_EQ(host.commands[0].args, k.args);
    }
}

TEST(PruvPanelRecut, AChosenModeRecutsWithAtLeastSixteenSlices) {
    struct Case {
        std::size_t n;
        std::size_t pick;
        bool cutting;
        json args;  // null: no request
    };
    // The number of slices asked for is the larger of 16 and the present count, so 5 cuts ask for
    // 16 and 20 ask for 20. The choice also sets the grid value, 0.25 for the grid entry here and
    // 0.5 for transients.
    const std::vector<Case> cases{
        {5, 3, false, {{"how", "grid"}, {"grid", 0.25}, {"slices", 16}}},
        {20, 1, false, {{"how", "transients"}, {"grid", 0.5}, {"slices", 20}}},
        {0, 1, false, nullptr},   // nothing to re-cut
        {5, 1, true, nullptr},    // a cut is running
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        FakeHost host = pruv_host();
        pv::PruvUi ui;
        ui.model_id = "plugin";
        if (k.cutting) ui.cutting = "take.wav";
        const auto m = model_with(k.n ? cuts(k.n) : dsp::pruv::State{});
        GuiFrame f(1280, 760);
        const auto draw = [&] { pv::panel(host, ui, kWide, "plugin", m); };
        // The cut-mode dropdown: fourth control of the row, after 21u, 25u and 15u and three 8-point gaps.
        const pv::Layout L = pv::layout_of(kWide);
        // The gaps take 40 points of the row and the rest is split into 100 units, so control
        // widths scale with the panel while the gaps stay fixed.
        const float u = ((L.x1 - L.x0) - 40.0f) / 100.0f;
        const float x = L.x0 + 61.0f * u + 24.0f + 10.0f, y1 = L.kt - 10.0f;
        f.click(x, y1 - 12.0f, draw);
        // An open menu has its first entry centred 13 points below the control, and entries are 16
        // points apart; entry 3 is at y1 + 13 + 48. A change to menu padding or row height moves
        // these clicks to another entry.
        const float row_y = y1 + 2 + 5 + 6 + 16 * float(k.pick);
        f.click(x, row_y, draw);
        if (k.args.is_null()) {
            EXPECT_TRUE(host.requests.empty());
        } else {
            ASSERT_EQ(host.requests.size(), 1u);
            EXPECT_EQ(host.requests[0].key, "pruv_cut");
            EXPECT_EQ(host.requests[0].args, k.args);
            // A re-cut shows a fixed label here, unlike a picked file, which shows its name.
            EXPECT_EQ(ui.cutting, "re-cut");
        }
    }
}

TEST(PruvPanelControls, EachControlEditsItsParameter) {
    const pv::Layout L = pv::layout_of(kWide);
    const float u = ((L.x1 - L.x0) - 40.0f) / 100.0f;
    const float row = L.kt - 22.0f, menu = L.kt - 10.0f + 2 + 5 + 6;  // the controls row; a dropdown's first entry
    const float bottom = L.y1 - 11.0f, bottom_menu = L.y1 + 2 + 5 + 6;
    struct Case {
        const char* what;
        std::vector<ImVec2> clicks;
        std::string key;
        double value;
    };
    // A three-way switch is hit at the centre of its third part: 17.5 of 21 units for the keymap,
    // 5/6 of 25 units for play. The value sent is the entry's index from zero, so a menu click
    // lands 16 points lower per step. The toggles send the opposite of their defaults, which makes
    // mono 1 and pitch lock 0.
    const std::vector<Case> cases{
        {"keymap: Keys", {{L.x0 + 17.5f * u, row}}, "keymap", 2},
        {"play: Loop", {{L.x0 + 21.0f * u + 8 + 25.0f * u * 5 / 6, row}}, "play", 2},
        {"stutter 1/16", {{L.x0 + 50.0f * u + 16, row}, {L.x0 + 50.0f * u + 16, menu + 16 * 2}}, "stutter", 2},
        {"mono", {{L.x0 + 83.0f * u + 30, row}}, "mono", 1},
        {"pitch lock off", {{L.x0 + 94.0f * u + 34, row}}, "pitch_lock", 0},
        {"filter: Band", {{L.x0 + 200.0f, bottom}}, "filter", 3},
        {"wobble 1/16", {{L.x0 + 280.0f, bottom}, {L.x0 + 280.0f, bottom_menu + 16 * 4}}, "wobble_rate", 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host = pruv_host();
        pv::PruvUi ui;
        const auto m = model_with(cuts(3));
        GuiFrame f(1280, 1000);  // room below the panel for the bottom row's menu
        const auto draw = [&] { pv::panel(host, ui, kWide, "plugin", m); };
        for (const ImVec2& c : k.clicks) f.click(c.x, c.y, draw);
        // Exactly one send, even for the controls that take two clicks: opening a menu must not
        // edit anything.
        ASSERT_EQ(host.sent.size(), 1u);
        ASSERT_EQ(host.sent[0].edits.size(), 1u);
        EXPECT_EQ(host.sent[0].edits[0].key, k.key);
        EXPECT_EQ(host.sent[0].edits[0].value, k.value);
        EXPECT_FALSE(host.sent[0].gesture);
    }
}

TEST(PruvPanelFlash, APlayingCutLightsUpAndTheMeterIsTakenBack) {
    FakeHost host = pruv_host();
    host.meters = dsp::tap::FxTap::make(0, 2);
    host.meters->set_meter(pv::kSlotSelected, 1.0f);
    host.meters->set_meter(pv::kSlotLevels + 1, 0.2f);
    pv::PruvUi ui;
    const auto m = model_with(cuts(3));
    GuiFrame f;
    pv::panel(host, ui, kWide, "plugin", m);
    // The panel sizes the list to the number of cuts, so the indexing below relies on this check
    // passing.
    ASSERT_EQ(ui.flash.size(), 3u);
    EXPECT_NEAR(ui.flash[1], 0.6f, 1e-6f);
    EXPECT_EQ(ui.flash[0], 0.0f);
    // The panel sets the level back to zero once it has read it. Without that the next frame would
    // light the cut afresh and the fade checked below would never show.
    EXPECT_EQ(host.meters->meter(pv::kSlotLevels + 1), 0.0f);
    f.next(-1, -1);  // a frame of 1/60 s: the light fades by 2.5 per second
    pv::panel(host, ui, kWide, "plugin", m);
    // The level is now zero, so the light only decays: 0.6 - 0.0417 = 0.5583.
    EXPECT_NEAR(ui.flash[1], 0.6f - 2.5f / 60.0f, 1e-5f);
    // A level above the present light takes over at once. With no level the light loses 2.5 * 0.1
    // = 0.25 in this step, and 0.1 - 0.25 is held at zero.
    EXPECT_EQ(pv::flash_step(0.2f, 0.9f, 0.1f), 0.9f);
    EXPECT_EQ(pv::flash_step(0.1f, 0.0f, 0.1f), 0.0f);
    EXPECT_EQ(pv::pad_fill(0.0f), (panels::theme::Rgb{18, 21, 26, 255}));
    EXPECT_EQ(pv::pad_fill(1.0f), (panels::theme::Rgb{255, 122, 61, 255}));
}

TEST(PruvPanelSource, TheWaveformIsReadOnceAndAnUnloadableSourceIsReportedOnceAndReadAgainOnceBack) {
    korvane_test::TempFolder dir;
    const std::string wav = dir.file("line.wav");
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(float(i) * 0.05f);
    // 48000 samples at 48000 Hz make one second, the length expected from the waveform below.
    ASSERT_TRUE(assets::write_wav(wav, {tone}, 16, 48000.0).ok());

    FakeHost host = pruv_host();
    pv::PruvUi ui;
    frame(host, ui, model_with(cuts(1, wav)));
    // One frame is enough, so the file is read while the panel draws and not by a later answer
    // from the host.
    ASSERT_TRUE(ui.waveform);
    EXPECT_EQ(ui.waveform->path, wav);
    EXPECT_EQ(ui.waveform->columns.size(), pv::kOverviewColumns);
    EXPECT_NEAR(ui.waveform->seconds, 1.0, 1e-3);
    EXPECT_TRUE(host.statuses.empty());

    // A source that does not load: one error, no decoding every frame, again only for another path.
    const std::string gone = dir.file("gone.wav");
    for (int i = 0; i < 3; ++i) frame(host, ui, model_with(cuts(1, gone)));
    // The previous recording's waveform is gone as well, so the panel never shows one file's
    // picture under another file's name.
    EXPECT_FALSE(ui.waveform);
    // The failed path is remembered, and that is what keeps the second and third frame from
    // reporting it again. A different path counts as a new failure and gets its own message.
    EXPECT_EQ(ui.unloadable, gone);
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_TRUE(host.statuses[0].second);
    EXPECT_NE(host.statuses[0].first.find("gone.wav"), std::string::npos);
    const std::string other = dir.file("other.wav");
    frame(host, ui, model_with(cuts(1, other)));
    EXPECT_EQ(host.statuses.size(), 2u);
    EXPECT_NE(host.statuses[1].first.find("No such file or directory"), std::string::npos) << host.statuses[1].first;
    // Still missing over more than a retry period: it is asked for again, and says nothing more.
    const int frames = int(pv::kRetrySeconds * 60.0f) + 2;
    // The count covers one retry period at 60 frames a second plus two frames, so at least one new
    // attempt falls inside the loop even if the period ends between frames.
    for (int i = 0; i < frames; ++i) frame(host, ui, model_with(cuts(1, other)));
    EXPECT_FALSE(ui.waveform);
    EXPECT_EQ(ui.unloadable, other);
    EXPECT_EQ(host.statuses.size(), 2u);
    // Put back, the recording shows within the retry period.
    ASSERT_TRUE(assets::write_wav(other, {tone}, 16, 48000.0).ok());
    // Stops at the first frame that has a waveform. The bound makes the test fail, not hang, if
    // the file is never read again.
    for (int i = 0; i < frames && !ui.waveform; ++i) frame(host, ui, model_with(cuts(1, other)));
    ASSERT_TRUE(ui.waveform);
    EXPECT_EQ(ui.waveform->path, other);
    // A successful retry clears the remembered path without a message, so the count of two still
    // stands from the two missing files.
    EXPECT_FALSE(ui.unloadable);
    EXPECT_EQ(host.statuses.size(), 2u);
    // The good source again clears the failure.
    frame(host, ui, model_with(cuts(1, wav)));
    EXPECT_TRUE(ui.waveform);
    EXPECT_FALSE(ui.unloadable);
}

}  // namespace
