// A knob drawn in a real editor frame offscreen and dragged by the editor's input reaches the instance as one
// gesture. (The kit's controls are pictured in kit_gallery.png by kit_gallery_test.)
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <utility>

#include "editor_support.h"
#include "gui/editor.h"
#include "panels/kit/param.h"
#include "support/offscreen.h"

namespace {

using editor_test::Made;
using korvane_test::Image;

constexpr panels::theme::Rgb kAccent{227, 165, 69};

struct Shot {
    Made made{"toskel"};
    gui::Editor editor{made.inst()};
    korvane_test::Offscreen* surface = nullptr;
    Shot() {
        surface = editor_test::attach_offscreen(editor, 720, 420);
    }
    Image frame(float w, float h, float scale) {
        editor.redraw();  // the picture now, also where only what plays changed since the last frame drawn
        editor.frame(w, h, scale);
        surface->make_current();
        return surface->read();
    }
};

TEST(KitShot, KnobDragReachesTheInstanceAsOneGesture) {
    Shot s;
    s.editor.set_panel_body([](gui::PlugHost& host, const panels::host::Rect&) {
        panels::param::knob_fmt(host, "gain", "GAIN", kAccent, {}, 100, 100, 44);
    });
    auto& ev = s.editor.events();
    s.frame(400, 300, 1);
    ev.push_back(gui::InputEvent::moved(100, 100));
    s.frame(400, 300, 1);
    ev.push_back(gui::InputEvent::press(gui::Button::primary, true, 100, 100, {}));
    s.frame(400, 300, 1);
    // 57 points up: 0.3 of the range (the toolkit works in whole points).
    for (float y : {90.0f, 80.0f, 70.0f, 60.0f, 43.0f}) {
        ev.push_back(gui::InputEvent::moved(100, y));
        s.frame(400, 300, 1);
    }
    ev.push_back(gui::InputEvent::press(gui::Button::primary, false, 100, 43, {}));
    s.frame(400, 300, 1);
    s.frame(400, 300, 1);
    const auto events = s.made.drain();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, rt::GuiEv::Kind::gesture_begin);
    EXPECT_EQ(events.back().kind, rt::GuiEv::Kind::gesture_end);
    int begins = 0, ends = 0;
    for (const auto& e : events) {
        begins += e.kind == rt::GuiEv::Kind::gesture_begin;
        ends += e.kind == rt::GuiEv::Kind::gesture_end;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    // gain runs -24..24: 0.3 of the range up from 0 is +14.4 dB, the value the gesture ended with.
    EXPECT_NEAR(events[events.size() - 2].value, 14.4, 1e-9);
    gui::PlugHost host(s.made.inst(), s.editor.host_state(), nullptr, 0.0);
    EXPECT_NEAR(host.model("gain"), 14.4, 1e-9);
}

}  // namespace
