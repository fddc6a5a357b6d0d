// The panel kit's gallery: every control, text style, icon, drawing aid, meter and mark drawn by a real editor
// into an offscreen frame at scales 1 and 2, written as one PNG to the build tree (kit_gallery.png beside this
// test) for people to look at, and checked for what must show. A new part of the kit adds a row to kSections.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "editor_support.h"
#include "gui/editor.h"
#include "kit_controls_drawing.h"
#include "panels/kit/icons.h"
#include "panels/kit/kitx.h"
#include "panels/kit/marks.h"
#include "support/offscreen.h"

namespace {

using korvane_test::Image;
using panels::host::Rect;
using panels::theme::Rgb;
namespace theme = panels::theme;

constexpr float kWidth = 760;
constexpr float kInset = 16;
constexpr float kTitle = 20;  // a section's title line

void label(ImDrawList* draw, float x, float y, const std::string& text, Rgb colour, theme::Style style) {
    ImFont* face = theme::font(style);
    draw->AddText(face, theme::point_size(face), ImVec2(x, y), theme::packed(colour), text.c_str());
}

std::string fmt_db(float v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%g", double(v));
    return buf;
}

// Every code in a grid of cells with its number, then one icon at three sizes and in two colours.
void icons_section(gui::PlugHost&, ImDrawList* draw, const Rect& a) {
    constexpr int kPerRow = 14;
    constexpr float kCell = 52;
    for (int code = 0; code < panels::icons::kIconCount; ++code) {
        const float x = a.x0 + float(code % kPerRow) * kCell, y = a.y0 + float(code / kPerRow) * kCell;
        draw->AddRectFilled(ImVec2(x + 2, y + 2), ImVec2(x + kCell - 2, y + kCell - 2), theme::packed(theme::kFace), 4);
        panels::icons::draw(draw, Rect{x + 14, y + 6, x + 38, y + 30}, panels::icons::Icon(code), theme::kText);
        label(draw, x + 6, y + 34, std::to_string(code), theme::kWeakText, theme::Style::small);
    }
    const float y = a.y0 + 4 * kCell + 8;
    float x = a.x0;
    for (float side : {16.0f, 20.0f, 40.0f}) {
        for (auto [icon, colour] : {std::pair{panels::icons::Icon::Search, theme::kText},
                                    std::pair{panels::icons::Icon::Close, theme::kAccent},
                                    std::pair{panels::icons::Icon::StarFilled, theme::kError}}) {
            panels::icons::draw(draw, Rect{x, y + (40 - side) / 2, x + side, y + (40 + side) / 2}, icon, colour);
            x += side + 10;
        }
        x += 20;
    }
}

// A well holding a 600-point frequency axis with a response curve and a band over it.
void aids_section(gui::PlugHost&, ImDrawList* draw, const Rect& a) {
    const Rect well{a.x0, a.y0, a.x0 + 600, a.y0 + 110};
    panels::kitx::well(draw, well);
    panels::kitx::well_frame(draw, well);
    const panels::kitx::FreqAxis axis{well, 20, 20000};
    axis.grid(draw);
    std::vector<ImVec2> curve, upper, lower;
    for (int i = 0; i <= 120; ++i) {
        const double f = axis.freq(well.x0 + (well.x1 - well.x0) * float(i) / 120);
        const double lf = std::log10(f);
        const float db = float(6 * std::exp(-8 * (lf - 2.2) * (lf - 2.2)) - 5 * std::exp(-10 * (lf - 3.6) * (lf - 3.6)));
        const float x = axis.x(f), y = well.y0 + 45 - 3 * db;
        curve.emplace_back(x, y);
        upper.emplace_back(x, y - 6 - 2 * std::sin(float(i) / 6));
        lower.emplace_back(x, y + 6);
    }
    panels::kitx::fill_grad(draw, curve, Rgb{227, 165, 69, 150}, Rgb{227, 165, 69, 0}, well.y1 - 16);
    panels::kitx::fill_between(draw, upper, lower, Rgb{90, 160, 220, 70});
    draw->AddPolyline(curve.data(), int(curve.size()), theme::packed(theme::kAccent), ImDrawFlags_None, 1.5f);
    // The same axis over 400 points: fewer labels.
    const Rect narrow{a.x0 + 610, a.y0, a.x0 + 728, a.y0 + 110};
    panels::kitx::well(draw, narrow);
    panels::kitx::gr_meter(draw, Rect{narrow.x0 + 10, narrow.y0 + 5, narrow.x0 + 24, narrow.y1 - 5},
                           theme::kAccent, 7, 24);
    label(draw, narrow.x0 + 30, narrow.y0 + 8, "GR 7 / 24", theme::kWeakText, theme::Style::small);
    const Rect small{a.x0, a.y0 + 120, a.x0 + 400, a.y0 + 170};
    panels::kitx::well(draw, small);
    panels::kitx::FreqAxis{small, 20, 20000}.grid(draw);
}

// Gain-reduction meters over two ranges at several reductions.
void meters_section(gui::PlugHost&, ImDrawList* draw, const Rect& a) {
    float x = a.x0;
    for (float range : {24.0f, 12.0f}) {
        for (float reduction : {0.0f, 0.1f, 3.0f, 9.0f, 18.0f, 30.0f}) {
            panels::kitx::gr_meter(draw, Rect{x, a.y0, x + 14, a.y0 + 100}, theme::kAccent, reduction, range);
            label(draw, x - 2, a.y0 + 104, fmt_db(reduction), theme::kWeakText, theme::Style::small);
            x += 40;
        }
        label(draw, x, a.y0 + 40, "range " + fmt_db(range), theme::kWeakText, theme::Style::small);
        x += 90;
    }
}

// The four pictures, the vector drawing of the synthesizer's mark, and the two mark icon codes.
void marks_section(gui::PlugHost&, ImDrawList* draw, const Rect& a) {
    float x = a.x0;
    const panels::marks::Picture* pictures[] = {&panels::marks::sorva_picture(), &panels::marks::lumo_picture(),
                                                &panels::marks::quorrel_picture(), &panels::marks::gravlok_picture()};
    for (const auto* p : pictures) {
        panels::marks::paint_picture(draw, Rect{x, a.y0, x + 110, a.y0 + 110}, *p);
        x += 122;
    }
    panels::sorva_mark::vector(draw, Rect{x, a.y0, x + 110, a.y0 + 110});
    label(draw, x + 24, a.y0 + 112, "vector", theme::kWeakText, theme::Style::small);
    x += 122;
    panels::icons::draw(draw, Rect{x, a.y0, x + 24, a.y0 + 24}, panels::icons::Icon::SorvaMark, theme::kText);
    panels::icons::draw(draw, Rect{x, a.y0 + 34, x + 24, a.y0 + 58}, panels::icons::Icon::LumoMark, theme::kText);
    panels::sorva_mark::vector(draw, Rect{x, a.y0 + 68, x + 24, a.y0 + 92});
}

struct Section {
    const char* title;
    float height;
    void (*draw)(gui::PlugHost&, ImDrawList*, const Rect&);
};

void controls_section(gui::PlugHost& host, ImDrawList*, const Rect& a) { kit_drawing::draw_controls(host, a); }
void text_section(gui::PlugHost&, ImDrawList* draw, const Rect& a) { kit_drawing::draw_text_styles(draw, a); }

const Section kSections[] = {
    {"Controls", kit_drawing::kControlsHeight, controls_section},
    {"Text styles", kit_drawing::kTextHeight, text_section},
    {"Icons", 260, icons_section},
    {"Frequency axis, wells, fills", 176, aids_section},
    {"Gain-reduction meters", 122, meters_section},
    {"Marks", 126, marks_section},
};

// The top of the named section's drawing area, in points from the top of the frame.
float section_top(std::string_view title) {
    float y = kInset;
    for (const Section& s : kSections) {
        y += kTitle;
        if (s.title == title) return y;
        y += s.height + kInset;
    }
    throw std::logic_error("no gallery section " + std::string(title));
}

float gallery_height() {
    float h = kInset;
    for (const Section& s : kSections) h += kTitle + s.height + kInset;
    return h + gui::kFooterHeight;
}

void draw_gallery(gui::PlugHost& host, const Rect& area) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float y = area.y0 + kInset;
    for (const Section& s : kSections) {
        label(draw, area.x0 + kInset, y, s.title, theme::kText, theme::Style::heading);
        y += kTitle;
        s.draw(host, draw, Rect{area.x0 + kInset, y, area.x1 - kInset, y + s.height});
        y += s.height + kInset;
    }
}

struct Gallery {
    // The controls bind the amp-capture player's rows.
    editor_test::Made made{"toskel"};
    gui::Editor editor{made.inst()};
    korvane_test::Offscreen* surface = nullptr;

    Gallery() {
        attach();
        editor.set_panel_body(draw_gallery);
    }
    void attach() {
        surface = editor_test::attach_offscreen(editor, 1, 1);
    }
    // The cache entry of a mark in the editor's context.
    std::optional<panels::marks::Entry> entry(const char* cache_id) {
        ImGuiContext* saved = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(editor.context());
        auto e = panels::lumo_mark::texture(cache_id);
        ImGui::SetCurrentContext(saved);
        return e;
    }
    Image shot(float scale) {
        editor.redraw();  // the picture now, also where only what plays changed since the last frame drawn
        editor.frame(kWidth, gallery_height(), scale);
        surface->make_current();
        return surface->read();
    }
};

// Both shots in one picture: scale 1 above, scale 2 below, on the panel's fill.
Image stack(const Image& one, const Image& two) {
    Image out;
    out.width = std::max(one.width, two.width);
    out.height = one.height + two.height;
    out.rgba.assign(std::size_t(out.width) * out.height * 4, 0);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        out.rgba[i] = theme::kPanel.r;
        out.rgba[i + 1] = theme::kPanel.g;
        out.rgba[i + 2] = theme::kPanel.b;
        out.rgba[i + 3] = 255;
    }
    auto blit = [&](const Image& img, std::uint32_t top) {
        for (std::uint32_t y = 0; y < img.height; ++y)
            std::copy_n(&img.rgba[std::size_t(y) * img.width * 4], img.width * 4,
                        &out.rgba[(std::size_t(top + y) * out.width) * 4]);
    };
    blit(one, 0);
    blit(two, one.height);
    return out;
}

// Pixels of the rectangle (in the shot's pixels) whose colour is within 24 of the colour on every channel.
int near_count(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, int(img.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, int(img.width)); ++x) {
            const std::uint32_t c = img.rgb(std::uint32_t(x), std::uint32_t(y));
            bool near = true;
            for (int shift : {0, 8, 16}) near &= std::abs(int((c >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= 24;
            n += near;
        }
    return n;
}

// Pixels of the rectangle bright enough to be text or a stroke on the panel's dark fills.
int ink_count(const Image& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, int(img.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, int(img.width)); ++x) {
            const std::uint32_t c = img.rgb(std::uint32_t(x), std::uint32_t(y));
            n += int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF) > 300;
        }
    return n;
}

// Rows of the rectangle holding any ink: the height of what is written there.
int ink_rows(const Image& img, int x0, int y0, int x1, int y1) {
    int rows = 0;
    for (int y = y0; y < y1; ++y) rows += ink_count(img, x0, y, x1, y + 1) > 0;
    return rows;
}

// The controls section at scale k: fills and strokes at fixed points of the layout in kit_controls_drawing.h.
void check_controls(const Image& img, int k) {
    using kit_drawing::kAccent;
    using kit_drawing::rgb;
    const float left = kInset, top = section_top("Controls");
    struct Probe {
        const char* what;
        float x, y;  // points from the section's corner
        std::uint32_t colour;
    };
    const Probe probes[] = {
        {"enabled primary button's fill", 14, 127, rgb(kAccent)},
        {"disabled primary button's fill", 14, 165, rgb({32, 35, 39})},
        {"full knob's value arc at its top", 520, 34 - 20.25f, rgb(kAccent)},
        {"toggle that is on", 14, 219, rgb(theme::mix(theme::kFace, kAccent, 0.3f))},
        {"toggle that is off", 92, 219, rgb(theme::kFace)},
        {"selected segment", 240, 203, rgb(theme::mix(theme::kFace, kAccent, 0.3f))},
        {"segmented row's well under the other options", 190, 219, rgb({18, 19, 21})},
        {"search box's well", 14, 240, rgb({18, 19, 21})},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(img.rgb(std::uint32_t((left + p.x) * float(k)), std::uint32_t((top + p.y) * float(k))), p.colour)
            << p.what << " at scale " << k;
    auto box = [&](float x0, float y0, float x1, float y1) {
        return std::array<int, 4>{int((left + x0) * float(k)), int((top + y0) * float(k)),
                                  int((left + x1) * float(k)), int((top + y1) * float(k))};
    };
    // Each bound knob writes its name and value under its face, in its own cell of the row.
    for (int i = 0; i < 6; ++i) {
        const auto [x0, y0, x1, y1] = box(10 + float(i) * 460 / 6, 60, 10 + float(i + 1) * 460 / 6, 100);
        EXPECT_GT(ink_count(img, x0, y0, x1, y1), 40 * k * k) << "knob " << i << "'s labels at scale " << k;
    }
    // The buttons given an icon paint it to the left of their text.
    for (const auto& [name, x0, x1] : {std::tuple{"open", 452.0f, 478.0f}, std::tuple{"export", 580.0f, 604.0f}}) {
        const auto [px0, py0, px1, py1] = box(x0, 157, x1, 173);
        EXPECT_GT(ink_count(img, px0, py0, px1, py1), 20 * k * k) << name << "'s icon at scale " << k;
    }
    // The danger button's label is in the error colour; the dropdown past its options shows a dash.
    {
        const auto [x0, y0, x1, y1] = box(322, 110, 418, 144);
        EXPECT_GT(near_count(img, x0, y0, x1, y1, rgb(theme::kError)), 15 * k * k) << "scale " << k;
    }
    {
        const auto [x0, y0, x1, y1] = box(496, 200, 540, 222);
        EXPECT_GT(ink_count(img, x0, y0, x1, y1), 4 * k) << "dropdown's dash at scale " << k;
    }
}

// The text styles at scale k: every one-line style writes in its place, larger sizes stand taller, the cut
// row and the paragraph stay inside their widths, and the paragraph wraps onto a second line.
void check_text_styles(const Image& img, int k) {
    const float left = kInset, top = section_top("Text styles");
    auto px = [&](float x) { return int((left + x) * float(k)); };
    auto py = [&](float y) { return int((top + y) * float(k)); };
    int rows[3] = {};
    for (const auto& b : kit_drawing::kTextBoxes) {
        EXPECT_GT(ink_count(img, px(b.x0), py(b.y0), px(b.x1), py(b.y1)), 20 * k * k) << b.name << " at scale " << k;
        const std::string_view name = b.name;
        const int slot = name == "heading" ? 0 : name == "body" ? 1 : name == "small" ? 2 : -1;
        if (slot >= 0) rows[slot] = ink_rows(img, px(b.x0), py(b.y0), px(b.x1), py(b.y1));
    }
    EXPECT_GT(rows[0], rows[1]) << "heading over body at scale " << k;
    EXPECT_GT(rows[1], rows[2]) << "body over small at scale " << k;
    const auto& cut = kit_drawing::kTextBoxes[std::size(kit_drawing::kTextBoxes) - 1];
    EXPECT_EQ(ink_count(img, px(cut.x1 + 2), py(cut.y0), px(728), py(cut.y1)), 0) << "cut row spills at scale " << k;
    const float p0 = kit_drawing::kParagraphTop, line = 1.42f * 11;
    EXPECT_EQ(ink_count(img, px(10 + kit_drawing::kParagraphWidth + 2), py(p0), px(728), py(kit_drawing::kTextHeight)),
              0)
        << "paragraph wider than its column at scale " << k;
    EXPECT_GT(ink_count(img, px(10), py(p0), px(320), py(p0 + line)), 100 * k * k) << "first line at scale " << k;
    EXPECT_GT(ink_count(img, px(10), py(p0 + line), px(320), py(p0 + 2 * line)), 100 * k * k)
        << "second line at scale " << k;
}

TEST(KitGallery, EveryElementShowsAtScalesOneAndTwo) {
    Gallery g;
    const Image one = g.shot(1.0f);
    const Image two = g.shot(2.0f);
    ASSERT_EQ(two.width, 2 * one.width);
    const Image both = stack(one, two);
    const std::string path = (std::filesystem::current_path() / "kit_gallery.png").string();
    ASSERT_TRUE(korvane_test::write_png(path, both)) << path;
    std::printf("kit gallery: %s\n", path.c_str());

    for (const char* id : {"sorva-mark-texture", "lumo-mark-texture", "quorrel-mark-texture", "gravlok-mark-texture"}) {
        const auto entry = g.entry(id);
        ASSERT_TRUE(entry) << id;
        EXPECT_FALSE(entry->failed()) << id << " shows its picture";
    }

    const std::uint32_t text = 0xD9DCE1;  // theme::kText
    for (const auto& [img, k] : {std::pair{&one, 1}, std::pair{&two, 2}}) {
        check_controls(*img, k);
        check_text_styles(*img, k);
        // Each icon cell holds strokes in the text colour.
        float y = section_top("Icons");
        for (int code = 0; code < panels::icons::kIconCount; ++code) {
            const int x = int(kInset + 16 + float(code % 14) * 52), top = int(y + float(code / 14) * 52 + 6);
            const auto icon = panels::icons::Icon(code);
            if (icon == panels::icons::Icon::SorvaMark || icon == panels::icons::Icon::LumoMark) continue;
            EXPECT_GT(near_count(*img, (x - 2) * k, top * k, (x + 26) * k, (top + 24) * k, text), 3 * k)
                << "icon " << code << " at scale " << k;
        }
        y = section_top("Frequency axis, wells, fills");
        // The axis's decade label colour and the curve's accent inside the well.
        EXPECT_GT(near_count(*img, int(kInset) * k, int(y) * k, int(kInset + 600) * k, int(y + 110) * k, 0x9AA0A9), 4 * k);
        EXPECT_GT(near_count(*img, int(kInset) * k, int(y) * k, int(kInset + 600) * k, int(y + 110) * k, 0xE3A545), 40 * k);
        y = section_top("Marks");
        // Each mark's square holds its line colour.
        const std::uint32_t lines[] = {0xFF9C6E, 0xFF9A5F, 0x00FFFF, 0xFFD678, 0xFFA77E};
        for (int m = 0; m < 5; ++m) {
            const int x = int(kInset + float(m) * 122);
            EXPECT_GT(near_count(*img, x * k, int(y) * k, (x + 110) * k, int(y + 110) * k, lines[m]), 30 * k)
                << "mark " << m << " at scale " << k;
        }
    }
}

// A view that goes and comes back gets a new OpenGL context: the pictures are decoded into it again rather
// than drawn with texture names of the old one.
TEST(KitGallery, MarksShowAgainAfterTheViewIsAttachedAnew) {
    Gallery g;
    g.shot(1.0f);
    const std::uint64_t decoded = panels::marks::decode_count();
    g.editor.release_surface();
    EXPECT_FALSE(g.entry("lumo-mark-texture"));
    g.attach();
    const Image img = g.shot(1.0f);
    EXPECT_EQ(panels::marks::decode_count() - decoded, 4u);
    const auto entry = g.entry("lumo-mark-texture");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->failed());
    const float y = section_top("Marks");
    const int x = int(kInset + 122);
    EXPECT_GT(near_count(img, x, int(y), x + 110, int(y + 110), 0xFF9A5F), 30);
}

}  // namespace
