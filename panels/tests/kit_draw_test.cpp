// What the kit's controls paint, read back from the painter's vertices with anti-aliasing off (a polyline of
// n points is n - 1 quads of its colour; a filled shape is one run of its colour): knob arcs and their point
// counts, button, toggle and segment colours by state, cut text and wrapped paragraphs, icon placement.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kit_support.h"
#include "panels/kit/button.h"
#include "panels/kit/controls.h"
#include "panels/kit/icon_slot.h"
#include "panels/kit/knob.h"
#include "panels/kit/search.h"
#include "panels/kit/text.h"

namespace {

using kit_test::Gui;
using kit_test::u32;
using kit_test::Shape;
using kit_test::runs_of;
using kit_test::vertices_of;
using panels::theme::Rgb;

constexpr Rgb kAccent{227, 165, 69};

std::vector<Shape> knob_runs(double value, double origin, bool lit, float d = 48) {
    std::vector<Shape> runs;
    Gui gui(false);
    gui.frame(0.1, [&] {
        runs = runs_of(vertices_of(
            [&] { panels::kit::knob_draw(ImGui::GetWindowDrawList(), ImVec2(100, 100), d, value, origin, kAccent, lit); }));
    });
    return runs;
}

TEST(KnobDraw, ShapesInOrderWithTheirPointCounts) {
    struct Case {
        const char* what;
        double value, origin;
        bool lit;
        Rgb arc;
        int arc_points;  // 2 for the short tick
    };
    const Rgb lit_accent = panels::theme::mix(kAccent, {255, 255, 255}, 0.18f);
    const Rgb tick = panels::theme::mix(kAccent, {42, 46, 51}, 0.3f);
    for (const Case& k : std::vector<Case>{
             {"full arc", 1.0, 0.0, false, kAccent, 54},                  // 270 degrees: 53 steps
             {"half arc", 0.5, 0.0, false, kAccent, 28},                  // 135 degrees: ceil(2.356 / 0.09) = 27 steps
             {"highlighted", 0.5, 0.0, true, lit_accent, 28},             //
             {"from the middle", 0.75, 0.5, false, kAccent, 15},          // 67.5 degrees: 14 steps
             {"below the middle", 0.25, 0.5, false, kAccent, 15},         //
             {"tiny arc", 0.004, 0.0, false, kAccent, 3},                 // 0.019 rad: at least 2 steps
             {"at the origin", 0.5, 0.5, false, tick, 2},                 // the short tick
             {"below the arc threshold", 0.003, 0.0, false, tick, 2},     // 0.014 rad
             {"clamped", 3.0, -1.0, false, kAccent, 54},                  //
         }) {
        const std::vector<Shape> runs = knob_runs(k.value, k.origin, k.lit);
        const Rgb face = k.lit ? Rgb{65, 70, 78} : Rgb{52, 56, 63};
        const Rgb cap = k.lit ? Rgb{48, 52, 58} : Rgb{39, 42, 47};
        const Rgb pointer = k.lit ? Rgb{255, 255, 255} : Rgb{217, 220, 225};
        const std::vector<ImU32> want{u32({11, 12, 14}), u32({43, 47, 53}), u32(k.arc),
                                      u32({0, 0, 0, 120}), u32(face),    u32({74, 79, 88}),
                                      u32(cap),            u32(pointer)};
        ASSERT_EQ(runs.size(), want.size()) << k.what;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(runs[i].colour, want[i]) << k.what << " shape " << i;
        EXPECT_EQ(runs[0].count, 53 * 4) << k.what;  // track: 54 points
        EXPECT_EQ(runs[1].count, 53 * 4) << k.what;
        EXPECT_EQ(runs[2].count, (k.arc_points - 1) * 4) << k.what;
        EXPECT_EQ(runs[7].count, 4) << k.what;  // the pointer is one segment
    }
}

TEST(KnobDraw, TrackLiesOnItsRadiusAndSmallKnobsKeepAPositiveInnerTrack) {
    Gui gui(false);
    gui.frame(0.1, [&] {
        const auto v = vertices_of(
            [&] { panels::kit::knob_draw(ImGui::GetWindowDrawList(), ImVec2(100, 100), 48, 0.0, 0.0, kAccent, false); });
        // d = 48: track width clamp(3.6, 2, 3.5) = 3.5, radius 24 - 1.75 - 0.5 = 21.75.
        for (int i = 0; i < 53 * 4; ++i) {
            const float r = std::hypot(v[std::size_t(i)].pos.x - 100, v[std::size_t(i)].pos.y - 100);
            EXPECT_NEAR(r, 21.75f, 1.75f + 0.01f);
        }
        // The track starts at the lower left (135 degrees): its first point is left of and below the centre.
        EXPECT_LT(v[0].pos.x, 100);
        EXPECT_GT(v[0].pos.y, 100);
    });
    // d = 20: width 2, inner track 1 point wide still drawn.
    const std::vector<Shape> runs = knob_runs(0.5, 0.0, false, 20);
    EXPECT_EQ(runs[1].colour, u32({43, 47, 53}));
}

// Paints a button for a scripted response and answers its fill runs and text colour.
struct Painted {
    std::vector<Shape> runs;
    Rgb text;
};
Painted paint(panels::wx::Kind kind, bool hovered, bool held, bool enabled) {
    Painted p;
    Gui gui(false);
    gui.frame(0.1, [&] {
        panels::kit::Response r;
        r.id = ImGui::GetID("b");
        r.rect = {10, 10, 110, 40};
        r.hovered = hovered;
        r.held = held;
        p.runs = runs_of(vertices_of([&] { p.text = panels::wx::button_paint(r, kind, enabled); }));
    });
    return p;
}

TEST(Buttons, ColoursByKindAndState) {
    using panels::wx::Kind;
    const Rgb border{10, 11, 12};
    struct Case {
        const char* what;
        Kind kind;
        bool hovered, held, enabled;
        std::vector<Rgb> shapes;
        Rgb text;
    };
    for (const Case& k : std::vector<Case>{
             {"primary", Kind::Primary, false, false, true, {{227, 165, 69}}, {23, 20, 14}},
             {"primary hovered", Kind::Primary, true, false, true, {{231, 178, 95}}, {23, 20, 14}},
             {"primary pressed", Kind::Primary, true, true, true, {{189, 146, 78}}, {23, 20, 14}},
             {"secondary", Kind::Secondary, false, false, true, {{42, 46, 51}, border}, {217, 220, 225}},
             {"secondary hovered", Kind::Secondary, true, false, true, {{54, 59, 66}, border}, {255, 255, 255}},
             {"ghost", Kind::Ghost, false, false, true, {}, {154, 160, 169}},
             {"ghost hovered", Kind::Ghost, true, false, true, {{54, 59, 66}}, {217, 220, 225}},
             {"danger", Kind::Danger, false, false, true, {{42, 46, 51}, border}, {224, 106, 94}},
             {"danger hovered", Kind::Danger, true, false, true, {{106, 67, 66}, border}, {232, 143, 134}},
             {"code 9 paints as danger", Kind(9), true, false, true, {{106, 67, 66}, border}, {232, 143, 134}},
             {"disabled primary", Kind::Primary, true, true, false, {{32, 35, 39}}, {74, 79, 87}},
             {"disabled secondary", Kind::Secondary, true, false, false, {{32, 35, 39}, border}, {74, 79, 87}},
             {"disabled ghost", Kind::Ghost, true, true, false, {}, {74, 79, 87}},
         }) {
        const Painted p = paint(k.kind, k.hovered, k.held, k.enabled);
        ASSERT_EQ(p.runs.size(), k.shapes.size()) << k.what;
        for (std::size_t i = 0; i < k.shapes.size(); ++i) EXPECT_EQ(p.runs[i].colour, u32(k.shapes[i])) << k.what;
        EXPECT_EQ(p.text, k.text) << k.what;
    }
}

TEST(Buttons, HoverAnimatesOverEightyMilliseconds) {
    Gui gui(false);
    panels::kit::Response r;
    auto fill_after = [&](double dt, bool hovered) {
        ImU32 fill = 0;
        gui.frame(dt, [&] {
            r.id = ImGui::GetID("b");
            r.rect = {10, 10, 110, 40};
            r.hovered = hovered;
            const auto runs = runs_of(vertices_of([&] { panels::wx::button_paint(r, panels::wx::Kind::Secondary, true); }));
            fill = runs.at(0).colour;
        });
        return fill;
    };
    EXPECT_EQ(fill_after(0.1, false), u32({42, 46, 51}));  // first seen: at its target
    EXPECT_EQ(fill_after(0.04, true), u32({48, 53, 59}));  // half way: 48, 52.5, 58.5 rounded away from zero
    EXPECT_EQ(fill_after(0.04, true), u32({54, 59, 66}));
    EXPECT_EQ(fill_after(0.5, true), u32({54, 59, 66}));
    EXPECT_EQ(fill_after(0.02, false), u32({51, 56, 62}));  // three quarters
}

TEST(Buttons, SelectableTextButtonStates) {
    struct Case {
        const char* what;
        bool selected, hovered, held;
        Rgb fill;
        bool border;
    };
    for (const Case& k : std::vector<Case>{{"idle", false, false, false, {42, 46, 51}, true},
                                           {"hovered", false, true, false, {54, 59, 66}, true},
                                           {"pressed", false, true, true, {43, 47, 53}, true},
                                           {"selected", true, false, false, kAccent, false},
                                           {"selected hovered", true, true, false, {230, 176, 91}, false},
                                           {"selected pressed", true, true, true, {182, 132, 55}, false}}) {
        Gui gui(false);
        gui.frame(0.1, [&] {
            panels::kit::Response r;
            r.rect = {10, 10, 90, 30};
            r.hovered = k.hovered;
            r.held = k.held;
            const auto runs = runs_of(vertices_of([&] { panels::wx::tbtn_at(r, "Tab", k.selected, kAccent); }));
            ASSERT_GE(runs.size(), 2u) << k.what;
            EXPECT_EQ(runs[0].colour, u32(k.fill)) << k.what;
            EXPECT_EQ(runs[1].colour == u32({10, 11, 12}), k.border) << k.what;
            const Rgb text = k.selected ? Rgb{23, 20, 14} : k.hovered ? Rgb{217, 220, 225} : Rgb{154, 160, 169};
            EXPECT_EQ(runs.back().colour, u32(text)) << k.what;
        });
    }
}

// An icon painter that writes down where and what it was asked to paint.
struct IconCall {
    panels::kit::Rect square;
    std::uint8_t code;
    Rgb colour;
};
std::vector<IconCall> g_icons;
void record_icon(ImDrawList*, const panels::kit::Rect& square, std::uint8_t code, Rgb colour) {
    g_icons.push_back({square, code, colour});
}

TEST(Buttons, TextSizeByHeightAndIconCentredWithTheText) {
    panels::wx::set_icon_painter(record_icon);
    struct Case {
        float height, size;
    };
    for (const Case& k : std::vector<Case>{{34.0f, 12.5f}, {33.9f, 11.5f}}) {
        g_icons.clear();
        Gui gui(false);
        gui.frame(0.1, [&] {
            const panels::kit::Rect rect{100, 100, 260, 100 + k.height};
            panels::wx::button_at(rect, {"save"}, "Save rig", 26, panels::wx::Kind::Secondary, true);
            const float group = 20 + panels::wx::text_width("Save rig", k.size);
            ASSERT_EQ(g_icons.size(), 1u);
            EXPECT_EQ(g_icons[0].code, 26);
            EXPECT_NEAR((g_icons[0].square.x0 + g_icons[0].square.x1) / 2, 180 - group / 2 + 7, 1e-4) << k.height;
            EXPECT_NEAR(g_icons[0].square.x1 - g_icons[0].square.x0, 16, 1e-6);
            EXPECT_EQ(g_icons[0].colour, (Rgb{217, 220, 225}));
            // Without an icon nothing is asked for and the text alone is centred.
            g_icons.clear();
            const auto v = vertices_of([&] {
                panels::wx::button_at({100, 200, 260, 200 + k.height}, {"plain"}, "Save rig", panels::wx::kNoIcon,
                                      panels::wx::Kind::Ghost, true);
            });
            EXPECT_TRUE(g_icons.empty());
            float lo = 1e9f, hi = -1e9f;
            for (const ImDrawVert& x : v) lo = std::min(lo, x.pos.x), hi = std::max(hi, x.pos.x);
            EXPECT_NEAR((lo + hi) / 2, 180, 1.5);
        });
    }
    panels::wx::set_icon_painter(nullptr);
}

TEST(Controls, ToggleLooksByState) {
    struct Case {
        bool on, hovered;
        Rgb face, outline, label;
    };
    for (const Case& k : std::vector<Case>{{true, false, {98, 82, 56}, panels::theme::mix({10, 11, 12}, kAccent, 0.65f),
                                            panels::theme::mix(kAccent, {255, 255, 255}, 0.35f)},
                                           {false, false, {42, 46, 51}, {10, 11, 12}, {154, 160, 169}},
                                           {false, true, {54, 59, 66}, {10, 11, 12}, {217, 220, 225}}}) {
        Gui gui(false);
        gui.pointer(k.hovered ? 50 : 500, 20, false);
        gui.frame(0.1, [] {});
        gui.frame(0.1, [&] {
            const auto runs =
                runs_of(vertices_of([&] { panels::kit::toggle({10, 10, 90, 30}, {"tog", "plugin", "x"}, "ON", k.on, kAccent); }));
            ASSERT_EQ(runs.size(), 3u);
            EXPECT_EQ(runs[0].colour, u32(k.face));
            EXPECT_EQ(runs[1].colour, u32(k.outline));
            EXPECT_EQ(runs[2].colour, u32(k.label));
        });
    }
}

TEST(Controls, SegmentedWithoutOptionsDrawsWellAndOutlineOnly) {
    Gui gui(false);
    gui.frame(0.1, [&] {
        std::optional<std::size_t> picked;
        const auto runs = runs_of(vertices_of([&] {
            picked = panels::kit::segmented({10, 10, 200, 30}, {"seg"}, {}, 0, kAccent);
        }));
        EXPECT_FALSE(picked);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].colour, u32({18, 19, 21}));
        EXPECT_EQ(runs[1].colour, u32({10, 11, 12}));
    });
}

// Labels wider than their segments, and a value wider than its field, stay inside their boxes.
TEST(Controls, LongLabelsAndValuesStayInsideTheirBoxes) {
    Gui gui(false);
    gui.frame(0.1, [&] {
        const std::vector<std::string> options{"Melody", "Hold chord", "MIDI", "Harmony"};
        const float x0 = 10, w = 150.0f / 4.0f;
        const auto text_of = [](const std::vector<ImDrawVert>& v) {
            std::vector<ImDrawVert> out;
            for (const ImDrawVert& p : v)  // glyph quads sample the font atlas away from its white pixel
                if (p.uv.x != ImGui::GetIO().Fonts->TexUvWhitePixel.x) out.push_back(p);
            return out;
        };
        const auto text = text_of(vertices_of([&] { panels::kit::segmented({x0, 10, x0 + 150, 32}, {"seg"}, options, 3, kAccent); }));
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.size() % 4, 0u);
        // Each glyph is a quad of four vertices: all of them lie in the segment that holds the quad's centre.
        for (std::size_t q = 0; q < text.size(); q += 4) {
            float cx = 0;
            for (std::size_t k = 0; k < 4; ++k) cx += text[q + k].pos.x / 4;
            const float lo = x0 + w * std::floor((cx - x0) / w), hi = lo + w;
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_GE(text[q + k].pos.x, lo - 0.01f);
                EXPECT_LE(text[q + k].pos.x, hi + 0.01f);
            }
        }
        const auto value = text_of(vertices_of([&] {
            panels::kit::field({300, 10, 332, 32}, {"fld"}, panels::kit::Fmt::Hz, true, 9000.0, 2000.0, 16000.0);
        }));
        ASSERT_FALSE(value.empty());
        for (const ImDrawVert& p : value) {
            EXPECT_GE(p.pos.x, 300.0f);
            EXPECT_LE(p.pos.x, 332.0f);
        }
    });
}

// The shortening rule on its own, with every character one unit wide (the ellipsis too).
TEST(Text, ShortenCutsAtAWordBoundary) {
    const auto units = [](std::string_view t) {
        float n = 0;
        for (unsigned char c : t) n += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;  // code points
        return n;
    };
    struct Case {
        const char* text;
        float width;
        const char* shown;
    };
    const Case cases[] = {
        {"short text", 20, "short text"},                                  // fits
        {"abc def", 7, "abc def"},                                         // fits exactly
        {"cleans up when played softly", 20, "cleans up when\xE2\x80\xA6"},  // the next word is too long
        {"saturated, and warm", 15, "saturated, and\xE2\x80\xA6"},
        {"saturated, and warm", 12, "saturated\xE2\x80\xA6"},             // the comma goes with the cut
        {"Supercalifragilistic", 8, "Superca\xE2\x80\xA6"},              // one word longer than the row
        {"Supercalifragilistic words", 8, "Superca\xE2\x80\xA6"},
        {"", 5, ""},                                                       // empty
        {"abc def", 0.5f, "\xE2\x80\xA6"},                                 // not even the ellipsis fits
        {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e dessert", 14, "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\xE2\x80\xA6"},
        {"a  b c", 4, "a\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panels::widgets::shorten(c.text, c.width, units), c.shown) << c.text << " in " << c.width;
    }
}

// A shortened row shows its whole text in a tooltip while the pointer is over it; a row that fits, or a pointer
// elsewhere, shows none.
TEST(Text, AShortenedRowShowsItsWholeTextInATooltipOnHover) {
    const std::string wide = "one stage on the edge of breakup; cleans up when played softly";
    struct Case {
        const char* what;
        std::string text;
        float x, y;
        bool tooltip;
    };
    const Case cases[] = {
        {"pointer over a shortened row", wide, 60, 110, true},
        {"pointer beside it", wide, 400, 110, false},
        {"pointer over a row that fits", "fits", 20, 110, false},
    };
    for (const Case& c : cases) {
        Gui gui;
        gui.pointer(c.x, c.y, false);
        // Two frames: a window's content size is known from the frame before.
        for (int f = 0; f < 2; ++f) {
            gui.frame(0.1, [&] {
                panels::widgets::text_clipped(ImGui::GetWindowDrawList(), {10, 100, 130, 120}, c.text, panels::theme::kText, 11);
            });
        }
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        const bool shown = tip && tip->Active;
        EXPECT_EQ(shown, c.tooltip) << c.what;
        if (shown) {
            EXPECT_GE(tip->ContentSize.x, panels::wx::text_width(c.text, 11) - 1.0f) << c.what;
        }
    }
}

TEST(Text, ClippedRowsEndInAnEllipsis) {
    Gui gui;
    gui.frame(0.1, [&] {
        const std::string wide = "A name far too long for the little box";
        const std::string cut = panels::widgets::clipped(wide, 80, 11);
        ASSERT_GE(cut.size(), 4u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
        EXPECT_EQ(wide.rfind(cut.substr(0, cut.size() - 3), 0), 0u);  // the start of the text
        EXPECT_LE(panels::wx::text_width(cut, 11), 80.0f);
        // Cut after a whole word: the next word would not have fitted.
        const std::string start = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(wide[start.size()], ' ') << cut;
        const std::size_t next = wide.find(' ', start.size() + 1);
        EXPECT_GT(panels::wx::text_width(wide.substr(0, next) + "\xE2\x80\xA6", 11), 80.0f) << cut;
        EXPECT_EQ(panels::widgets::clipped("fits", 200, 11), "fits");
        // Narrower than a point: laid out at a width of 1, where only the ellipsis is left.
        EXPECT_EQ(panels::widgets::clipped(wide, 0.25f, 11), "\xE2\x80\xA6");
        // The ellipsis is in the face: it is drawn as a glyph, not as a fallback box.
        ImFont* f = panels::theme::font(panels::theme::Style::body);
        EXPECT_NE(f->FindGlyphNoFallback(0x2026), nullptr);
        EXPECT_NE(f->FindGlyphNoFallback(0x2014), nullptr);
    });
}

TEST(Text, ParagraphWrapsAtTenPointsAtLeastAndSpacesLines) {
    Gui gui;
    gui.frame(0.1, [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float line = 1.42f * 12;
        EXPECT_FLOAT_EQ(panels::wx::paragraph(dl, ImVec2(0, 0), "one two three", {217, 220, 225}, 1000, 12), line);
        EXPECT_FLOAT_EQ(panels::wx::paragraph(dl, ImVec2(0, 0), "one two three", {217, 220, 225}, 4, 12),
                        panels::wx::paragraph(dl, ImVec2(0, 0), "one two three", {217, 220, 225}, 10, 12));
        // Words wider than the line break between letters.
        EXPECT_GT(panels::wx::paragraph(dl, ImVec2(0, 0), "one two three", {217, 220, 225}, 4, 12), 3 * line);
        EXPECT_FLOAT_EQ(panels::wx::paragraph(dl, ImVec2(0, 0), "one two three", {217, 220, 225}, 60, 12), 2 * line);
        EXPECT_FLOAT_EQ(panels::wx::paragraph(dl, ImVec2(0, 0), "one\n\ntwo", {217, 220, 225}, 1000, 12), 3 * line);
        EXPECT_FLOAT_EQ(panels::wx::paragraph(dl, ImVec2(0, 0), "", {217, 220, 225}, 1000, 12), 0.0f);
    });
}

TEST(Text, AnchorsPlaceTheRectangle) {
    Gui gui;
    gui.frame(0.1, [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float w = panels::wx::text_width("Level", 12);
        const auto left = panels::widgets::text(dl, ImVec2(100, 50), {0, 0}, "Level", {217, 220, 225}, 12);
        const auto mid = panels::widgets::text(dl, ImVec2(100, 50), {0.5f, 0.5f}, "Level", {217, 220, 225}, 12);
        const auto right = panels::widgets::text(dl, ImVec2(100, 50), {1, 1}, "Level", {217, 220, 225}, 12);
        EXPECT_FLOAT_EQ(left.x0, 100);
        EXPECT_FLOAT_EQ(left.y0, 50);
        EXPECT_FLOAT_EQ(mid.x0, 100 - w / 2);
        EXPECT_FLOAT_EQ(mid.y0, 44);
        EXPECT_FLOAT_EQ(right.x1, 100);
        EXPECT_FLOAT_EQ(right.y1, 50);
        // Caps: 0.9 points between letters on top of the glyph widths.
        const auto caps = panels::widgets::caps(dl, ImVec2(0, 0), {0, 0}, "DRIVE", {154, 160, 169});
        float glyphs = 0;
        for (const char* c : {"D", "R", "I", "V", "E"}) glyphs += panels::wx::text_width(c, 9.5f);
        EXPECT_NEAR(caps.x1 - caps.x0, glyphs + 4 * 0.9f, 1e-3);
        // An empty text draws nothing but still has its place.
        const auto v = vertices_of([&] { panels::widgets::num(dl, ImVec2(10, 10), {0, 0}, "", {217, 220, 225}, 11); });
        EXPECT_TRUE(v.empty());
    });
}

}  // namespace
