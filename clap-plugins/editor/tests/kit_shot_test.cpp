// The panel kit's controls drawn in a real editor frame offscreen, at scales 1 and 2: knobs bound to the
// amp-capture player's rows, the four button kinds, text buttons, toggles, segments, a dropdown, a field,
// search boxes and the text styles, written as PNG files beside the test; and a knob dragged by editor input
// reaching the instance as one gesture.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "editor_support.h"
#include "gui/editor.h"
#include "panels/kit/button.h"
#include "panels/kit/controls.h"
#include "panels/kit/param.h"
#include "panels/kit/search.h"
#include "panels/kit/text.h"
#include "support/offscreen.h"

namespace {

using editor_test::Made;
using korvane_test::Image;
using panels::theme::Rgb;

constexpr Rgb kAccent{227, 165, 69};
constexpr std::uint32_t rgb(Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

struct Shot {
    Made made{"toskel"};
    gui::Editor editor{made.inst()};
    korvane_test::Offscreen* surface = nullptr;
    Shot() {
        std::string error;
        auto s = korvane_test::Offscreen::make(error);
        if (!s) throw std::runtime_error("offscreen OpenGL: " + error);
        surface = s.get();
        auto attached = editor.attach(std::move(s), 720, 420);
        if (!attached) throw std::runtime_error(attached.error());
    }
    Image frame(float w, float h, float scale) {
        editor.frame(w, h, scale);
        surface->make_current();
        return surface->read();
    }
};

// Every control of this half of the kit, laid out in a 720 x 400 point area.
void draw_controls(gui::PlugHost& host, const panels::host::Rect& a) {
    using namespace panels;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::vector<std::pair<std::string_view, std::string_view>> knobs{
        {"gain", "GAIN"}, {"bass", "BASS"}, {"mid", "MID"}, {"treble", "TREBLE"}, {"presence", "PRESENCE"},
        {"level_db", "LEVEL"}};
    param::knob_row(host, {a.x0 + 10, a.y0 + 10, a.x0 + 470, a.y0 + 100}, knobs, kAccent, 44);
    // A few hand-set knob faces beside the bound ones: full, the short tick, highlighted.
    kit::knob_draw(dl, ImVec2(a.x0 + 520, a.y0 + 34), 44, 1.0, 0.0, kAccent, false);
    kit::knob_draw(dl, ImVec2(a.x0 + 580, a.y0 + 34), 44, 0.5, 0.5, kAccent, false);
    kit::knob_draw(dl, ImVec2(a.x0 + 640, a.y0 + 34), 44, 0.3, 0.0, {110, 190, 230}, true);

    float x = a.x0 + 10;
    const float y = a.y0 + 110;
    for (auto [kind, label] : std::vector<std::pair<wx::Kind, const char*>>{
             {wx::Kind::Primary, "Load rig"}, {wx::Kind::Secondary, "Save"}, {wx::Kind::Ghost, "Reset"},
             {wx::Kind::Danger, "Delete"}}) {
        wx::button_at({x, y, x + 96, y + 34}, {label}, label, wx::kNoIcon, kind, true);
        wx::button_at({x, y + 42, x + 96, y + 68}, {label, "off"}, label, wx::kNoIcon, kind, false);
        x += 104;
    }
    for (int i = 0; i < 3; ++i) {
        const kit::Rect r{x + float(i) * 62, y, x + float(i) * 62 + 58, y + 22};
        const kit::Response resp = kit::interact(kit::id_of({"tab", std::to_string(i)}), r, kit::kClick);
        wx::tbtn_at(resp, std::vector<const char*>{"Rig", "Capture", "Cab"}[std::size_t(i)], i == 0, kAccent);
    }

    const float y2 = a.y0 + 200;
    kit::toggle({a.x0 + 10, y2, a.x0 + 80, y2 + 22}, {"tog", "on"}, "GATE", true, kAccent);
    kit::toggle({a.x0 + 88, y2, a.x0 + 158, y2 + 22}, {"tog", "off"}, "BOOST", false, kAccent);
    const std::vector<std::string> options{"Guitar", "Bass", "Keys"};
    kit::segmented({a.x0 + 170, y2, a.x0 + 350, y2 + 22}, {"seg"}, options, 1, kAccent);
    kit::dropdown({a.x0 + 362, y2, a.x0 + 482, y2 + 22}, {"dd"}, options, 0);
    kit::dropdown({a.x0 + 490, y2, a.x0 + 560, y2 + 22}, {"dd2"}, options, 7);
    ImVec2 cursor(a.x0 + 572, y2 - 12);
    param::field_param(host, cursor, "gain", "GAIN", kit::Fmt::Db);
    ImVec2 cursor2(a.x0 + 644, y2 - 12);
    param::field_param(host, cursor2, "level_db", "LEVEL", kit::Fmt::Db);

    static std::string empty, query = "crunch";
    wx::search_field({a.x0 + 10, y2 + 34, a.x0 + 240, y2 + 58}, "kits", empty, "Search kits, tags\xE2\x80\xA6");
    wx::search_field({a.x0 + 250, y2 + 34, a.x0 + 480, y2 + 58}, "rigs", query, "Search rigs");

    const float y3 = a.y0 + 300;
    const Rgb text = panels::theme::kText, weak = panels::theme::kWeakText;
    widgets::text(dl, ImVec2(a.x0 + 10, y3), widgets::kLeftTop, "Heading 15", text, 15);
    widgets::text(dl, ImVec2(a.x0 + 120, y3 + 2), widgets::kLeftTop, "Body 12", text, 12);
    widgets::text(dl, ImVec2(a.x0 + 190, y3 + 4), widgets::kLeftTop, "Small 10", weak, 10);
    widgets::num(dl, ImVec2(a.x0 + 250, y3 + 3), widgets::kLeftTop, "-12.5 dB 440 Hz", text, 11);
    widgets::caps(dl, ImVec2(a.x0 + 370, y3 + 4), widgets::kLeftTop, "MIC MIXER", weak);
    wx::text_w(dl, ImVec2(a.x0 + 450, y3 + 2), widgets::kLeftTop, "Weight 600", text, 12.5f, 600);
    widgets::text_clipped(dl, {a.x0 + 550, y3, a.x0 + 650, y3 + 16}, "A rig name far too long to fit", text, 11);
    wx::paragraph(dl, ImVec2(a.x0 + 10, y3 + 24), "A paragraph wraps at its width with lines 1.42 times the size "
                  "apart, so longer help texts read comfortably in the panels.", weak, 300, 11);
}

TEST(KitShot, ControlsDrawnAtScalesOneAndTwo) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        Shot s;
        s.editor.set_panel_body(draw_controls);
        s.frame(720, 422, scale);
        const Image img = s.frame(720, 422, scale);
        ASSERT_EQ(img.width, std::uint32_t(720 * scale));
        auto at = [&](float x, float y) { return img.rgb(std::uint32_t(x * scale), std::uint32_t(y * scale)); };
        // Left inside the enabled primary button: its fill; the disabled one below: the disabled fill.
        EXPECT_EQ(at(14, 127), rgb(kAccent));
        EXPECT_EQ(at(14, 165), rgb({32, 35, 39}));
        // The full knob's value arc at its top: the accent; the knob's face at its centre.
        EXPECT_EQ(at(520, 34 - 20.25f), rgb(kAccent));
        // The selected segment's fill and the search box's well.
        EXPECT_EQ(at(240, 203), rgb(panels::theme::mix({42, 46, 51}, kAccent, 0.3f)));
        EXPECT_EQ(at(14, 240), rgb({18, 19, 21}));
        const std::string name = scale == 1.0f ? "kit_controls.png" : "kit_controls@2x.png";
        const char* dir = std::getenv("KORVANE_SHOT_DIR");
        EXPECT_TRUE(korvane_test::write_png((dir ? std::string(dir) + "/" : std::string()) + name, img));
    }
}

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
