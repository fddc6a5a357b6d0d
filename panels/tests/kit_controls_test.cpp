// The kit's controls and their parameter bindings driven by a scripted pointer and keys: the field's
// throttled drag edits and typed values, segmented choices, toggles, the dropdown's menu and the search box's
// clear button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_support.h"
#include "panels/kit/controls.h"
#include "panels/kit/icon_slot.h"
#include "panels/kit/param.h"
#include "panels/kit/search.h"

namespace {

using kit_test::Gui;
using kit_test::RecordingHost;

// The segmented and toggle controls need a colour to draw; no test here checks what it paints.
constexpr panels::theme::Rgb kAccent{227, 165, 69};

// The fet's dry/wet row (0..1, no unit) as a percent field at (100, 100), 64 x 18.
struct FieldRig {
    Gui gui;
    RecordingHost host{"fet"};
    // The start value 0.5 sits mid-range, so a drag has room either way. ImGui finds the editing
    // keys through KeyMap, and the entries here let a test press Enter by setting KeysDown[13].
    FieldRig() {
        host.values["mix"] = 0.5;
        gui.io().KeyMap[ImGuiKey_Enter] = 13;
        gui.io().KeyMap[ImGuiKey_Backspace] = 8;
    }
    // The pointer is set before the frame begins, so the field sees the new position and button
    // within that same frame.
    void frame(double dt, float x, float y, bool down) {
        gui.pointer(x, y, down);
        draw(dt);
    }
    // Runs a frame with the pointer left as it was, for steps that feed keys or characters. The
    // cursor is a fresh local each time, so the field stays at (100, 100) from frame to frame.
    void draw(double dt) {
        gui.frame(dt, [&] {
            ImVec2 cursor(100, 100);
            panels::param::field_param(host, cursor, "mix", "", panels::kit::Fmt::Percent);
        });
    }
    void click(float x, float y) {
        frame(0.05, x, y, false);
        frame(0.05, x, y, true);
        frame(0.05, x, y, false);
    }
};

// Eight moves 10 ms apart outlast the 33 ms throttle, so at least one value goes out during the
// drag and one at its end. The first send has no predecessor and the last is exempt from the
// spacing, hence the bounds on i; the 1e-6 absorbs rounding in the summed frame times.
TEST(Field, DragSendsThrottledValuesAndTheFinalOneInOneGesture) {
    FieldRig f;
    f.frame(0.1, 130, 109, false);
    f.frame(0.01, 130, 109, true);
    for (int i = 1; i <= 8; ++i) f.frame(0.01, 130.0f + 5 * float(i), 109, true);  // 40 points right
    f.frame(0.01, 170, 109, false);
    const double released_at = f.gui.time();
    const auto sends = f.host.of("send");
    ASSERT_GE(sends.size(), 2u);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].gesture, sends[0].gesture);
        if (i > 0 && i + 1 < sends.size()) {
            EXPECT_GE(sends[i].at - sends[i - 1].at, 0.033 - 1e-6);
        }
    }
    // (max - min) / 400 per point: 40 points is 0.1, on 0.01 steps.
    EXPECT_NEAR(sends.back().edits[0].value, 0.6, 1e-12);
    EXPECT_EQ(sends.back().at, released_at);  // the final value does not wait for the throttle
    EXPECT_TRUE(f.host.of("begin").empty());  // fields send inside their gesture name only
}

// Ten points at 1000 Hz give 1000 x 0.008 x 10 = 80, and at 20 Hz they give 1.6. The gain row
// starts at 0, where a speed proportional to the value could not move at all, so its 10 x 0.12 =
// 1.2 shows the linear rule.
TEST(Field, DragSpeedIsProportionalToTheValueForLogarithmicRows) {
    struct Case {
        const char* plugin;
        const char* key;
        panels::kit::Fmt format;
        double start, want;  // after 10 points to the right
    };
    for (const Case& k : std::vector<Case>{
             {"sorva", "cutoff", panels::kit::Fmt::Hz, 1000, 1080},  // Hz from 20: |v| x 0.008 per point
             {"sorva", "cutoff", panels::kit::Fmt::Hz, 20, 21.6},    //
             {"toskel", "gain", panels::kit::Fmt::Db, 0, 1.2},       // dB: (24 - -24) / 400 per point
         }) {
        // A new context and host per case keep widget state and recorded calls from carrying over
        // into the next one.
        Gui gui;
        RecordingHost host{k.plugin};
        host.values[k.key] = k.start;
        auto frame = [&](float x, bool down) {
            gui.pointer(x, 109, down);
            gui.frame(0.05, [&] {
                ImVec2 cursor(100, 100);
                panels::param::field_param(host, cursor, k.key, "", k.format);
            });
        };
        frame(120, false);
        frame(120, true);
        frame(130, true);
        frame(130, false);
        const auto sends = host.of("send");
        ASSERT_FALSE(sends.empty()) << k.key;
        EXPECT_NEAR(sends.back().edits[0].value, k.want, 1e-9) << k.plugin << "/" << k.key;
    }
}

// The drag goes out 20 points, which is 0.05, and back. Press to release takes 15 ms, less than
// the 33 ms throttle, so no value is due on the way, and the release finds the value where it
// started.
TEST(Field, ADragBackToTheStartBeforeAnySendSendsNothing) {
    FieldRig f;
    f.frame(0.1, 130, 109, false);
    f.frame(0.005, 130, 109, true);
    f.frame(0.005, 150, 109, true);
    f.frame(0.005, 130, 109, true);
    f.frame(0.005, 130, 109, false);
    EXPECT_TRUE(f.host.of("send").empty());
}

// Typed numbers are read in the displayed percent: 75 becomes 0.75, with or without the sign,
// while 250 would be 2.5 and ends at the row's maximum of 1. Text that is not a number sends
// nothing.
TEST(Field, TypedValuesAreSentOnceWhenTheBoxLetsGo) {
    struct Case {
        const char* typed;
        bool sends;
        double value;
    };
    for (const Case& k : std::vector<Case>{{"75", true, 0.75}, {"75 %", true, 0.75}, {"250", true, 1.0},
                                           {"loud", false, 0.0}}) {
        FieldRig f;
        f.frame(0.1, 130, 109, false);
        // Presses 100 ms apart fall within ImGui's default double-click time, and that opens the
        // text box.
        for (bool down : {true, false, true}) f.frame(0.05, 130, 109, down);  // a double click
        f.frame(0.05, 130, 109, false);
        // Characters are queued in the io and reach the box in the next frame, so a draw must
        // follow before Enter is pressed.
        for (const char* c = k.typed; *c; ++c) f.gui.io().AddInputCharacter(static_cast<unsigned char>(*c));
        f.draw(0.05);
        EXPECT_TRUE(f.host.of("send").empty()) << k.typed;  // nothing while typing
        f.gui.io().KeysDown[13] = true;
        f.draw(0.05);
        // Enter is held for one frame and then let go. The further frames give the box time to
        // close and would expose a second send of the same value.
        f.gui.io().KeysDown[13] = false;
        f.draw(0.05);
        f.draw(0.05);
        const auto sends = f.host.of("send");
        ASSERT_EQ(sends.size(), k.sends ? 1u : 0u) << k.typed;
        if (k.sends) {
            EXPECT_NEAR(sends[0].edits[0].value, k.value, 1e-12) << k.typed;  // clamped into the row
            ASSERT_TRUE(sends[0].gesture);
        }
    }
}

// Each segment is 50 points wide, so x = 125, 175 and 240 fall in segments 0, 1 and 2. A click on
// the segment already selected must not produce an edit.
TEST(Choices, SegmentedSendsTheIndexPickedButNotTheSelectedOne) {
    struct Case {
        float x;  // of the click, on a 3-segment row from 100 to 250
        bool sends;
        double value;
    };
    for (const Case& k : std::vector<Case>{{125, false, 0}, {175, true, 1}, {240, true, 2}}) {
        Gui gui;
        RecordingHost host{"fet"};
        host.values["ratio"] = 0.4;  // reads as index 0
        const std::vector<std::string> options{"4", "8", "12"};
        // No option has index 99, so reading 0 later proves that the control ran and answered.
        std::size_t read = 99;
        auto frame = [&](double dt, bool down) {
            gui.pointer(k.x, 110, down);
            gui.frame(dt, [&] { read = panels::param::choice_param(host, {100, 100, 250, 120}, "ratio", options, kAccent); });
        };
        frame(0.05, false);
        frame(0.05, true);
        frame(0.05, false);
        // Even when another segment was picked, the last frame still returns the index from before
        // the pick.
        EXPECT_EQ(read, 0u);
        const auto sends = host.of("send");
        ASSERT_EQ(sends.size(), k.sends ? 1u : 0u) << k.x;
        if (k.sends) {
            EXPECT_EQ(sends[0].edits[0].value, k.value);
            // A click is a single edit, so it carries no gesture name, unlike the field's drags
            // and typed values.
            EXPECT_FALSE(sends[0].gesture);
        }
    }
}

// Both directions are covered: 0 must send 1 and 1 must send 0. The returned state on the release
// frame is still the one before the click.
TEST(Choices, ToggleFlipsTheParameterOnAClick) {
    for (double before : {0.0, 1.0}) {
        Gui gui;
        RecordingHost host{"fet"};
        host.values["all"] = before;
        bool read = false;
        auto frame = [&](bool down) {
            gui.pointer(120, 110, down);
            gui.frame(0.05, [&] { read = panels::param::toggle_param(host, {100, 100, 160, 120}, "all", "ALL", kAccent); });
        };
        frame(false);
        frame(true);
        frame(false);
        EXPECT_EQ(read, before > 0.5);
        const auto sends = host.of("send");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].edits[0].value, before > 0.5 ? 0.0 : 1.0);
        EXPECT_FALSE(sends[0].gesture);
    }
}

// The selected index is 0 throughout, so picking 0 checks that the dropdown answers even without a
// change, where the segmented row stays silent.
TEST(Choices, DropdownOpensItsMenuAndAnswersThePickedOptionEvenWhenSelected) {
    for (std::size_t pick : {std::size_t(0), std::size_t(2)}) {
        Gui gui;
        const std::vector<std::string> options{"Clean", "Crunch", "Lead"};
        std::optional<std::size_t> got;
        bool open = false;
        auto frame = [&](float x, float y, bool down) {
            gui.pointer(x, y, down);
            gui.frame(0.05, [&] {
                const auto r = panels::kit::dropdown({100, 100, 220, 122}, {"amp"}, options, 0);
                // A frame without a pick returns nothing, so the answer is stored only when
                // present and survives the frames that follow.
                if (r) got = r;
                // The popup's id is rebuilt here from the same "amp" and "menu" names, so it must
                // match the way the dropdown derives its own, or the open checks would look at the
                // wrong popup.
                open = ImGui::IsPopupOpen(panels::kit::id_with(ImGui::GetID("amp"), "menu"), 0);
            });
        };
        frame(150, 110, false);
        frame(150, 110, true);
        frame(150, 110, false);
        ASSERT_TRUE(open);
        // The menu lies under the box; rows of the body face (12 points) 4 points apart, inside a margin of 5.
        const float row_y = 122 + 2 + 5 + 6 + 16 * float(pick);
        // Option 0 is at 122 + 2 + 5 + 6 = 135 and option 2 at 135 + 32 = 167. The pointer hovers
        // a row before pressing, and one more frame after the release lets the closed menu show.
        frame(130, row_y, false);
        frame(130, row_y, true);
        frame(130, row_y, false);
        frame(130, row_y, false);
        EXPECT_EQ(got, pick);
        EXPECT_FALSE(open);
    }
}

// Icon codes in the order they were painted; the search test clears the list before each frame, so
// it holds one frame's icons.
std::vector<std::uint8_t> g_codes;
void record_code(ImDrawList*, const panels::kit::Rect&, std::uint8_t code, panels::theme::Rgb) { g_codes.push_back(code); }

// The click at x = 289 lands on the cross near the right edge. The text must be empty and the
// change reported on the release frame itself; the next frame must report no change again.
TEST(Search, ClearButtonEmptiesTheTextAndReportsTheChangeInTheSameFrame) {
    panels::wx::set_icon_painter(record_code);
    Gui gui;
    std::string text = "kick";
    std::vector<bool> changed;
    auto frame = [&](float x, float y, bool down) {
        g_codes.clear();
        gui.pointer(x, y, down);
        gui.frame(0.05, [&] {
            changed.push_back(panels::wx::search_field({100, 100, 300, 124}, "kits", text, "Search kits, tags\xE2\x80\xA6").first);
        });
    };
    frame(289, 112, false);
    EXPECT_EQ(g_codes, (std::vector<std::uint8_t>{28, 32}));  // the magnifier, the cross
    frame(289, 112, true);
    frame(289, 112, false);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(changed.back());
    frame(289, 112, false);
    EXPECT_FALSE(changed.back());
    EXPECT_EQ(g_codes, (std::vector<std::uint8_t>{28}));  // no clear button without text
    // The painter outlives the Gui of this test, so it is unset here to keep later tests from
    // recording into g_codes.
    panels::wx::set_icon_painter(nullptr);
}

// A click gives the box the focus, and the two characters queued afterwards arrive together in the
// next frame. The flag is overwritten every frame, so it speaks for that last frame alone.
TEST(Search, TypingChangesTheText) {
    Gui gui;
    std::string text;
    bool changed = false;
    auto frame = [&](bool down) {
        gui.pointer(150, 112, down);
        gui.frame(0.05, [&] { changed = panels::wx::search_field({100, 100, 300, 124}, "kits", text, "Search").first; });
    };
    frame(false);
    frame(true);
    frame(false);
    gui.io().AddInputCharacter('8');
    gui.io().AddInputCharacter('0');
    frame(false);
    EXPECT_TRUE(changed);
    EXPECT_EQ(text, "80");
}

}  // namespace
