// The vector icons on a toolkit draw list: scale and stroke width from the target rectangle, the one colour,
// the listed geometry, and the two codes that paint plug-in marks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kit_frame.h"
#include "panels/kit/icons.h"

namespace {

using kit_test::bounds;
using kit_test::Frame;
using panels::host::Rect;
using panels::icons::Icon;
using panels::theme::Rgb;

constexpr Rgb kInk{227, 165, 69};

std::vector<ImDrawVert> paint(Frame& f, Rect r, Icon icon, Rgb colour = kInk) {
    const std::size_t m = f.mark();
    panels::icons::draw(f.draw(), r, icon, colour);
    return f.since(m);
}

bool has_vertex_at(const std::vector<ImDrawVert>& v, ImVec2 p) {
    for (const ImDrawVert& q : v)
        if (std::abs(q.pos.x - p.x) < 1e-3f && std::abs(q.pos.y - p.y) < 1e-3f) return true;
    return false;
}

TEST(Icons, ScaleAndStrokeFollowTheSmallerSideWithinTheirLimits) {
    struct Case {
        float w, h, scale, stroke;
    };
    for (const Case& c : std::vector<Case>{{16, 16, 0.8f, 1.2f},   // stroke floor
                                           {40, 40, 1.5f, 2.2f},   // scale cap, stroke cap
                                           {10, 30, 0.75f, 1.2f},  // the smaller side, scale floor
                                           {20, 24, 1.0f, 1.5f},
                                           {100, 26, 1.3f, 1.95f}}) {
        const float s = panels::icons::scale_for(c.w, c.h);
        EXPECT_FLOAT_EQ(s, c.scale) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(panels::icons::stroke_for(s), c.stroke) << c.w << "x" << c.h;
    }
}

TEST(Icons, TheCrossScalesWithTheRectangleAndKeepsItsColour) {
    Frame f;
    struct Case {
        Rect r;
        float half;  // 4 units at the rectangle's scale, plus half the stroke's width on the diagonal
    };
    for (const Case& c : std::vector<Case>{{{100, 100, 140, 140}, 4 * 1.5f + 2.2f / 2 * 0.7072f},
                                           {{10, 10, 26, 26}, 4 * 0.8f + 1.2f / 2 * 0.7072f},
                                           {{0, 50, 10, 80}, 4 * 0.75f + 1.2f / 2 * 0.7072f}}) {
        const auto v = paint(f, c.r, Icon::Close);
        ASSERT_FALSE(v.empty());
        const auto b = bounds(v);
        const float cx = (c.r.x0 + c.r.x1) / 2, cy = (c.r.y0 + c.r.y1) / 2;
        EXPECT_NEAR(b.x0, cx - c.half, 0.01f);
        EXPECT_NEAR(b.x1, cx + c.half, 0.01f);
        EXPECT_NEAR(b.y0, cy - c.half, 0.01f);
        EXPECT_NEAR(b.y1, cy + c.half, 0.01f);
        EXPECT_EQ(kit_test::count_colour(v, kInk), int(v.size()));
    }
}

TEST(Icons, EveryVectorCodeDrawsInItsColourInsideItsRectangle) {
    Frame f(true);  // as panels draw them, with anti-aliased edges
    const Rgb colours[] = {{217, 220, 225}, {224, 106, 94}};
    for (int code = 0; code < panels::icons::kIconCount; ++code) {
        const Icon icon = Icon(code);
        if (icon == Icon::SorvaMark || icon == Icon::LumoMark) continue;
        for (Rgb colour : colours) {
            const Rect r{200, 200, 240, 240};
            const auto v = paint(f, r, icon, colour);
            ASSERT_GE(v.size(), 3u) << "code " << code;
            // Anti-aliased fringes fade the alpha; the colour itself never changes.
            EXPECT_EQ(kit_test::count_colour(v, colour), int(v.size())) << "code " << code;
            const auto b = bounds(v);
            EXPECT_GE(b.x0, r.x0) << "code " << code;
            EXPECT_LE(b.x1, r.x1) << "code " << code;
            EXPECT_GE(b.y0, r.y0) << "code " << code;
            EXPECT_LE(b.y1, r.y1) << "code " << code;
        }
    }
}

TEST(Icons, CodesSharingAPictureDrawTheSameShapes) {
    Frame f;
    const Rect r{0, 0, 24, 24};
    for (auto [a, b] : {std::pair{Icon::Keys, Icon::KeysAlt}, std::pair{Icon::Pads, Icon::PadsAlt},
                        std::pair{Icon::Sparkle, Icon::SparkleAlt}}) {
        const auto va = paint(f, r, a), vb = paint(f, r, b);
        ASSERT_EQ(va.size(), vb.size());
        for (std::size_t i = 0; i < va.size(); ++i) {
            EXPECT_EQ(va[i].pos.x, vb[i].pos.x);
            EXPECT_EQ(va[i].pos.y, vb[i].pos.y);
            EXPECT_EQ(va[i].col, vb[i].col);
        }
    }
    // Undo is Redo mirrored left to right about the centre.
    const auto redo = paint(f, r, Icon::Redo), undo = paint(f, r, Icon::Undo);
    const auto br = bounds(redo), bu = bounds(undo);
    EXPECT_NEAR(br.x0 - 12, 12 - bu.x1, 0.01f);
    EXPECT_NEAR(br.x1 - 12, 12 - bu.x0, 0.01f);
}

TEST(Icons, ZoomInIsTheMagnifierWithAPlusInItsLens) {
    Frame f;
    const Rect r{50, 50, 70, 70};
    const auto search = paint(f, r, Icon::Search), zoom = paint(f, r, Icon::ZoomIn);
    ASSERT_GT(zoom.size(), search.size());
    for (std::size_t i = 0; i < search.size(); ++i) {
        EXPECT_EQ(search[i].pos.x, zoom[i].pos.x) << i;
        EXPECT_EQ(search[i].pos.y, zoom[i].pos.y) << i;
    }
    // The added strokes lie inside the lens (radius 4.3 around (-1.2, -1.2)).
    const std::vector<ImDrawVert> plus(zoom.begin() + std::ptrdiff_t(search.size()), zoom.end());
    const auto b = bounds(plus);
    EXPECT_NEAR((b.x0 + b.x1) / 2, 60 - 1.2f, 0.01f);
    EXPECT_NEAR((b.y0 + b.y1) / 2, 60 - 1.2f, 0.01f);
    EXPECT_NEAR(b.x1 - b.x0, 4, 0.01f);  // 4 units at scale 1 (strokes end square, without caps)
}

TEST(Icons, TheFilledStarFansFromItsOwnCentreNotTheBoxCentre) {
    Frame f;
    const Rect r{0, 0, 20, 20};  // scale 1, centre (10, 10)
    const auto v = paint(f, r, Icon::StarFilled);
    EXPECT_EQ(v.size(), 30u);  // ten triangles
    int at_centre = 0;
    for (const ImDrawVert& p : v)
        if (p.pos.x == 10.0f && std::abs(p.pos.y - 10.5f) < 1e-4f) ++at_centre;
    EXPECT_EQ(at_centre, 10);
    EXPECT_TRUE(has_vertex_at(v, ImVec2(10, 4)));  // the top tip (0, -6)
    EXPECT_FALSE(has_vertex_at(v, ImVec2(10, 10)));
}

TEST(Icons, ListedGeometryLandsWhereTheUnitsSay) {
    Frame f;
    const Rect r{0, 0, 20, 20};  // scale 1: a unit is a point, the centre at (10, 10)
    // The play triangle's corners are the fill's points.
    const auto play = paint(f, r, Icon::Play);
    for (ImVec2 p : {ImVec2(6, 4.5f), ImVec2(15.5f, 10), ImVec2(6, 15.5f)}) EXPECT_TRUE(has_vertex_at(play, p));
    // The stop square spans -4.5..4.5 units.
    const auto stop = kit_test::bounds(paint(f, r, Icon::Stop));
    EXPECT_FLOAT_EQ(stop.x0, 5.5f);
    EXPECT_FLOAT_EQ(stop.x1, 14.5f);
    // The record disc has radius 5.
    const auto rec = kit_test::bounds(paint(f, r, Icon::Record));
    EXPECT_NEAR(rec.x1 - rec.x0, 10.0f, 0.05f);
}

TEST(Icons, ArcPointCountsFollowTheSweep) {
    struct Case {
        float a0, a1;
        int n;
    };
    const float pi = std::numbers::pi_v<float>;
    for (const Case& c : std::vector<Case>{{0, 0.1f, 3}, {0, 0.75f, 3}, {0, 1.0f, 4}, {0.1f, pi - 0.1f, 12},
                                           {-0.4f * pi, 0.4f * pi, 11}, {1, 0, 4}})
        EXPECT_EQ(panels::icons::arc_segments(c.a0, c.a1), c.n) << c.a0 << ".." << c.a1;
}

TEST(Icons, MarkCodesPaintTheMarkIntoTheSquareOfTheSmallerSidePlusTwo) {
    Frame f;
    // No texture device in this context: the synthesizer's mark falls back to its vector drawing, whose outer
    // ring (radius 0.455 f) sizes it; the player's mark stays blank.
    const Rect r{100, 100, 160, 140};  // 60 x 40: the square's side is 42
    const auto sorva = paint(f, r, Icon::SorvaMark);
    ASSERT_FALSE(sorva.empty());
    const auto b = bounds(sorva);
    const float ring = 0.455f * 42, glow = 3.2f * std::max(0.008f * 42, 0.8f) / 2;
    EXPECT_NEAR((b.x0 + b.x1) / 2, 130, 0.05f);
    EXPECT_NEAR(b.x1 - b.x0, 2 * (ring + glow), 0.1f);
    EXPECT_TRUE(paint(f, r, Icon::LumoMark).empty());
}

}  // namespace
