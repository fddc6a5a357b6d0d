// The panel kit's controls and text styles laid out for the editor tests' pictures: knobs bound to the
// amp-capture player's rows (the host must be a "toskel" instance), the four button kinds, text buttons,
// toggles, segments, dropdowns, fields and search boxes in a 728 x kControlsHeight point area, and every text
// style in a 728 x kTextHeight point area. Offsets below are from the area's top-left corner.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/plug_host.h"
#include "panels/kit/button.h"
#include "panels/kit/controls.h"
#include "panels/kit/param.h"
#include "panels/kit/search.h"
#include "panels/kit/text.h"

namespace kit_drawing {

inline constexpr panels::theme::Rgb kAccent{227, 165, 69};
inline constexpr float kControlsHeight = 262;
inline constexpr float kTextHeight = 76;
inline constexpr std::uint8_t kIconOpen = 25;    // the folder
inline constexpr std::uint8_t kIconExport = 27;  // the tray with an arrow out

inline constexpr std::uint32_t rgb(panels::theme::Rgb c) {
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

// Knobs (bound and hand-set), buttons of each kind enabled and disabled, buttons with icons, text buttons,
// toggles, a segmented choice, dropdowns (one with an index past its options), two bound fields and two search
// boxes.
inline void draw_controls(gui::PlugHost& host, const panels::host::Rect& a) {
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
    // Buttons with an icon before their text, at both heights.
    wx::button_at({a.x0 + 426, y + 42, a.x0 + 546, y + 68}, {"open"}, "Open", kIconOpen, wx::Kind::Secondary, true);
    wx::button_at({a.x0 + 554, y + 42, a.x0 + 674, y + 68}, {"export"}, "Export", kIconExport, wx::Kind::Ghost,
                  true);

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
}

// Where draw_text_styles puts each one-line style, as offsets from the area's corner.
struct TextBox {
    const char* name;
    float x0, y0, x1, y1;
};
inline constexpr TextBox kTextBoxes[] = {
    {"heading", 10, 0, 110, 18},  {"body", 120, 0, 180, 18},    {"small", 190, 0, 240, 18},
    {"numbers", 250, 0, 360, 18}, {"caps", 370, 0, 440, 18},    {"weight", 450, 0, 540, 18},
    {"clipped", 550, 0, 650, 16},
};
// The paragraph's column.
inline constexpr float kParagraphTop = 24, kParagraphWidth = 300;

// Every text style: the proportional face at 15, 12 and 10 points, the monospace numbers, small capitals, a
// heavier weight, a row cut with an ellipsis, and a wrapped paragraph.
inline void draw_text_styles(ImDrawList* dl, const panels::host::Rect& a) {
    using namespace panels;
    const theme::Rgb text = theme::kText, weak = theme::kWeakText;
    widgets::text(dl, ImVec2(a.x0 + 10, a.y0), widgets::kLeftTop, "Heading 15", text, 15);
    widgets::text(dl, ImVec2(a.x0 + 120, a.y0 + 2), widgets::kLeftTop, "Body 12", text, 12);
    widgets::text(dl, ImVec2(a.x0 + 190, a.y0 + 4), widgets::kLeftTop, "Small 10", weak, 10);
    widgets::num(dl, ImVec2(a.x0 + 250, a.y0 + 3), widgets::kLeftTop, "-12.5 dB 440 Hz", text, 11);
    widgets::caps(dl, ImVec2(a.x0 + 370, a.y0 + 4), widgets::kLeftTop, "MIC MIXER", weak);
    wx::text_w(dl, ImVec2(a.x0 + 450, a.y0 + 2), widgets::kLeftTop, "Weight 600", text, 12.5f, 600);
    widgets::text_clipped(dl, {a.x0 + 550, a.y0, a.x0 + 650, a.y0 + 16}, "A rig name far too long to fit", text,
                          11);
    wx::paragraph(dl, ImVec2(a.x0 + 10, a.y0 + kParagraphTop),
                  "A paragraph wraps at its width with lines 1.42 times the size apart, so longer help texts read "
                  "comfortably in the panels.",
                  weak, kParagraphWidth, 11);
}

}  // namespace kit_drawing
