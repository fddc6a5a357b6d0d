// The amp look: its colour rule, the painted primitives read back from the draw list, and the button and
// segmented switch driven by a scripted pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <vector>

#include "gui_frame.h"
#include "panels/toskel/quorrel.h"
#include "panels/toskel/quorrel_controls.h"

namespace {

namespace q = panels::toskel::quorrel;
using panel_test::count_rgb;
using panel_test::each_vertex;
using panel_test::GuiFrame;
using q::Rgb;

// Packs red into the high byte and drops alpha, so a colour matches at whatever opacity it was
// painted. The accent (156, 230, 238) gives 0x9CE6EE. ImU32 holds red in its low byte, so this key
// can't be compared with a vertex colour directly.
constexpr unsigned rgb(Rgb c) { return unsigned(c.r) << 16 | unsigned(c.g) << 8 | c.b; }

TEST(QuorrelLook, OpacityGivesPremultipliedBytes) {
    struct Case {
        Rgb c;
        float opacity;
        Rgb want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The alpha byte comes first and the channels are then scaled by that byte, not by the float.
    // The last row pins this: 0.0325 x 255 = 8.29 gives alpha 8, and blue is 238 x 8 / 255 = 7.47,
    // so 7, where 238 x 0.0325 = 7.74 would round to 8. Opacity is clamped to 0..1, and NaN counts
    // as 0.
    for (const Case& k : std::vector<Case>{{q::kAccent, 1.0f, {156, 230, 238, 255}},
                                           {q::kAccent, 3.0f, {156, 230, 238, 255}},
                                           {q::kAccent, 0.5f, {78, 115, 119, 127}},
                                           {{156, 230, 238, 7}, 0.5f, {78, 115, 119, 127}},  // own alpha ignored
                                           {q::kAccent, 0.0f, {0, 0, 0, 0}},
                                           {q::kAccent, -1.0f, {0, 0, 0, 0}},
                                           {q::kAccent, nan, {0, 0, 0, 0}},
                                           {q::kAccent, 0.13f, {20, 30, 31, 33}},        // the nearest echo
                                           {q::kAccent, 0.13f / 4.0f, {5, 7, 7, 8}}}) {  // the far echo
        const Rgb got = q::a(k.c, k.opacity);
        EXPECT_EQ(got, k.want) << k.opacity << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                               << int(got.a);
    }
    // Takes the alpha as a byte instead of a fraction: 156 x 30 / 255 = 18.4, so red is 18.
    EXPECT_EQ(q::with_alpha(q::kAccent, 30), (Rgb{18, 27, 28, 30}));
}

TEST(QuorrelLook, PremultipliedColoursReachThePainterAsStraightAlpha) {
    // The painter blends straight alpha: a faint accent must keep the accent's hue, not turn dark.
    const ImU32 c = q::col(q::a(q::kAccent, 0.5f));
    // Dividing the alpha back out of the rounded bytes can't restore the accent exactly: 78 x 255
    // / 127 = 156.6. The tolerance of 2 covers that loss.
    EXPECT_NEAR(int(c & 0xFF), 156, 2);
    EXPECT_NEAR(int((c >> 8) & 0xFF), 230, 2);
    EXPECT_NEAR(int((c >> 16) & 0xFF), 238, 2);
    EXPECT_EQ(c >> 24, 127u);
    // With alpha 0 there is nothing to divide by, so fully transparent is a case of its own.
    EXPECT_EQ(q::col({0, 0, 0, 0}), 0u);
}

TEST(QuorrelLook, SnapPutsRulesOnHalfPoints) {
    // The value is rounded to a whole number, halves away from zero, and then 0.5 is added. -2.5
    // tells this apart from floor(v + 0.5) + 0.5: it rounds to -3 and gives -2.5, where the floor
    // form would give -1.5.
    for (auto [v, want] : std::vector<std::pair<float, float>>{{10.0f, 10.5f}, {10.5f, 11.5f}, {-2.5f, -2.5f},
                                                               {7.49f, 7.5f}})
        EXPECT_EQ(q::snap(v), want) << v;
}

TEST(QuorrelLook, ProgressFillsOnlyPastHalfAPoint) {
    struct Case {
        float fraction;
        bool filled;
        float end;  // x of the dot when filled
    };
    const q::Rect r{100, 50, 300, 56};
    // The bar is 200 points wide, so 0.5 ends at 100 + 100 = 200. A fraction of 2 is held at the
    // right edge, and NaN paints the track alone.
    for (const Case& k : std::vector<Case>{{0.0f, false, 0},
                                           {0.002f, false, 0},  // 0.4 points: within half a point of the edge
                                           {0.5f, true, 200},
                                           {2.0f, true, 300},
                                           {std::numeric_limits<float>::quiet_NaN(), false, 0}}) {
        SCOPED_TRACE(k.fraction);
        GuiFrame f;
        ImDrawList* p = f.painter();
        // Vertices from this index on belong to the call under test; whatever the frame had
        // already put in the list is left out of the counts.
        const int from = p->VtxBuffer.Size;
        q::progress(p, r, q::kAccent, k.fraction);
        EXPECT_GT(count_rgb(p, from, rgb(q::kTrack)), 0);
        EXPECT_EQ(count_rgb(p, from, rgb(q::kAccent)) > 0, k.filled);
        float max_x = -1.0f;
        each_vertex(p, from, rgb(q::kAccent), [&](const ImDrawVert& v) { max_x = std::max(max_x, v.pos.x); });
        if (k.filled) {
            EXPECT_NEAR(max_x, k.end + 1.8f, 1.0f);  // the dot's edge, anti-aliased
        }
    }
}

// The polar angle of a vertex around a centre, on the knob's scale (0 at the lower left, 1 at the lower right).
float knob_position(ImVec2 c, ImVec2 v) {
    constexpr float pi = std::numbers::pi_v<float>;
    float ang = std::atan2(v.y - c.y, v.x - c.x);
    // atan2 jumps between -pi and pi, which lies on the knob's arc. Adding a turn below pi / 2
    // moves the jump to straight down, the middle of the gap, so a stroke edge just before the
    // start reads slightly below 0 and not near 1. Straight up is -pi / 2, becomes 3 pi / 2 and
    // reads 0.5.
    if (ang < pi / 2.0f) ang += 2.0f * pi;  // angles grow clockwise from 3 pi / 4 to 9 pi / 4
    return (ang - 3.0f * pi / 4.0f) / (3.0f * pi / 2.0f);
}

TEST(QuorrelLook, KnobValueArcRunsFromOriginToValue) {
    struct Case {
        float value, origin;
        float lo, hi;  // the accent's extent on the knob's scale
    };
    const ImVec2 c(200, 200);
    // The extent is the same whichever side of the origin the value lies on, so 0.25 from 0.5
    // covers 0.25 to 0.5. A value of 1.7 stops at the end of the scale.
    for (const Case& k : std::vector<Case>{{0.25f, 0.5f, 0.25f, 0.5f},
                                           {0.8f, 0.0f, 0.0f, 0.8f},
                                           {0.5f, 0.5f, 0.5f, 0.5f},  // no arc: only the pointer dot
                                           {1.7f, 0.5f, 0.5f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << k.value << " from " << k.origin);
        GuiFrame f;
        ImDrawList* p = f.painter();
        const int from = p->VtxBuffer.Size;
        // Drawn inactive so that the pointer dot is in the accent. An active knob's dot is white,
        // and the row with value equal to origin would then find no accent vertices.
        q::knob_draw(p, false, false, c, 40.0f, k.value, k.origin);
        // Both starting values lie outside the scale, so a knob that paints nothing in the accent
        // fails both checks below.
        float lo = 2.0f, hi = -1.0f;
        each_vertex(p, from, rgb(q::kAccent), [&](const ImDrawVert& v) {
            const float pos = knob_position(c, v.pos);
            lo = std::min(lo, pos);
            hi = std::max(hi, pos);
        });
        // The dot (radius 2.4 on a radius of 18) and the stroke's edges spread a little around the ends.
        EXPECT_NEAR(lo, k.lo, 0.05f);
        // The dot reaches 2.4 / 18 = 0.133 radians past the value, about 0.028 of the 3 pi / 2
        // sweep, which stays within 0.05.
        EXPECT_NEAR(hi, k.hi, 0.05f);
    }
}

TEST(QuorrelLook, KnobActiveAndDimChangeItsColours) {
    struct Case {
        bool active, dim;
        unsigned track, arc;
    };
    for (const Case& k : std::vector<Case>{{false, false, rgb(q::kIdleTrack), rgb(q::kAccent)},
                                           {true, false, rgb(q::kTrack), rgb(q::kAccent)},
                                           {false, true, rgb(q::kIdleTrack), rgb(q::kDimText)}}) {
        GuiFrame f;
        ImDrawList* p = f.painter();
        const int from = p->VtxBuffer.Size;
        // A value of 0.9 from origin 0 guarantees a long arc, so the arc colour has vertices to
        // count in each row.
        q::knob_draw(p, k.active, k.dim, ImVec2(100, 100), 34.0f, 0.9f, 0.0f);
        EXPECT_GT(count_rgb(p, from, k.track), 0);
        EXPECT_GT(count_rgb(p, from, k.arc), 0);
        EXPECT_EQ(count_rgb(p, from, 0xFFFFFF) > 0, k.active);  // the white pointer dot
    }
}

TEST(QuorrelLook, GhostEchoesAreFaintCopiesRaisedByTheirOffset) {
    GuiFrame f;
    ImDrawList* p = f.painter();
    const std::vector<ImVec2> pts{{10, 100}, {50, 90}, {90, 100}};
    int from = p->VtxBuffer.Size;
    // No echoes asked for, or a line of a single point, must add no vertices. That also keeps the
    // start index valid for the real call further down.
    q::ghost_echo(p, pts, q::kAccent, 0, 9.0f);
    EXPECT_EQ(p->VtxBuffer.Size, from);
    q::glow_line(p, std::span(pts.data(), 1), q::kAccent, 1.4f);
    EXPECT_EQ(p->VtxBuffer.Size, from);

    q::ghost_echo(p, pts, q::kAccent, 2, 9.0f);
    std::vector<unsigned> alphas;
    float top = 1e9f;
    for (int i = from; i < p->VtxBuffer.Size; ++i) {
        const unsigned a = p->VtxBuffer[i].col >> 24;
        // Vertices with alpha 0 are the transparent outer edge of the anti-aliased stroke, not
        // another echo, so they are skipped.
        if (a && std::find(alphas.begin(), alphas.end(), a) == alphas.end()) alphas.push_back(a);
        top = std::min(top, p->VtxBuffer[i].pos.y);
    }
    std::sort(alphas.begin(), alphas.end());
    // The nearest echo has opacity 0.13, giving alpha 33, and the far one a quarter of that,
    // giving 8.
    EXPECT_EQ(alphas, (std::vector<unsigned>{8, 33}));
    EXPECT_NEAR(top, 90.0f - 18.0f, 2.0f);  // the far echo, two offsets up (its joint's miter reaches a little higher)
}

TEST(QuorrelLook, LabelsAnchorAndSectionsMoveDownWithOrWithoutATitle) {
    GuiFrame f;
    ImDrawList* p = f.painter();
    const ImVec2 size = q::label_size("MATCH");
    ASSERT_GT(size.x, 20.0f);
    EXPECT_FLOAT_EQ(size.y, 8.8f);
    // Letter spacing: five letters are wider than their advances by four gaps.
    EXPECT_NEAR(q::label_size("MA").x, q::label_size("M").x + q::label_size("A").x + 1.6f, 1e-3f);

    // The anchor point is where the chosen edge or centre of the text lands. Here the right edge
    // is at x = 300 and the vertical middle at 40, hence y0 + y1 = 80.
    const q::Rect right = q::label(p, {q::Align::end, q::Align::centre}, "MATCH", q::kDimText, ImVec2(300, 40));
    EXPECT_FLOAT_EQ(right.x1, 300.0f);
    EXPECT_FLOAT_EQ(right.y0 + right.y1, 80.0f);
    const q::Rect centred = q::label(p, {q::Align::centre, q::Align::end}, "MATCH", q::kDimText, ImVec2(300, 40));
    EXPECT_FLOAT_EQ(centred.x0 + centred.x1, 600.0f);
    EXPECT_FLOAT_EQ(centred.y1, 40.0f);

    const int from = p->VtxBuffer.Size;
    const q::Rect below = q::section(p, {10, 20, 200, 300}, "");
    EXPECT_EQ(p->VtxBuffer.Size, from);
    // The rest of the area starts 22 points below the section's top, 20 + 22 = 42, title or not,
    // so sections side by side stay level.
    EXPECT_EQ(below.y0, 42.0f);
    EXPECT_EQ(q::section(p, {10, 20, 200, 300}, "RIGS").y0, 42.0f);
    EXPECT_GT(p->VtxBuffer.Size, from);
}

TEST(QuorrelLook, MarkWithoutATextureDeviceDrawsTheVectorMark) {
    GuiFrame f;
    ImDrawList* p = f.painter();
    const int from = p->VtxBuffer.Size;
    q::mark(p, {0, 0, 32, 32});
    // The wave in the accent, inside the ring of radius 15.5 around the square's centre.
    int inside = 0, outside = 0;
    each_vertex(p, from, rgb(q::kAccent), [&](const ImDrawVert& v) {
        (std::hypot(v.pos.x - 16.0f, v.pos.y - 16.0f) < 15.5f ? inside : outside)++;
    });
    // The lower bound keeps the check for stray vertices from passing on a mark that painted no
    // accent at all.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

// A switch of two options at (100, 100) to (300, 124): "Rig" on the left half, "Record" on the right.
TEST(QuorrelControls, SegmentedSwitchReportsOnlyAChangeWhileEnabled) {
    struct Case {
        float x;
        bool enabled;
        std::optional<std::size_t> want;
    };
    const std::vector<std::string_view> options{"Rig", "Record"};
    // Option 0 is already selected, so a click at x = 150 on the left half changes nothing and
    // reports nothing, while x = 250 reports index 1.
    for (const Case& k : std::vector<Case>{{250, true, 1}, {150, true, std::nullopt}, {250, false, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << k.x << (k.enabled ? " enabled" : " disabled"));
        GuiFrame f;
        std::optional<std::size_t> got;
        f.click(k.x, 112, [&] {
            // The switch is drawn again on each scripted frame and reports the change on one of
            // them. Storing only a real result stops a later empty one from erasing it.
            if (auto c = q::seg({100, 100, 300, 124}, "ab", options, 0, k.enabled)) got = c;
        });
        EXPECT_EQ(got, k.want);
    }
}

TEST(QuorrelControls, DisabledSwitchTextsAreDimAndAnEmptySwitchDrawsItsBaselineOnly) {
    GuiFrame f;
    ImDrawList* p = f.painter();
    int from = p->VtxBuffer.Size;
    const std::vector<std::string_view> options{"Rig", "Record"};
    q::seg({100, 100, 300, 124}, "ab", options, 0, false);
    EXPECT_GT(count_rgb(p, from, rgb(q::kDim)), 0);
    EXPECT_EQ(count_rgb(p, from, rgb(q::kText)), 0);
    EXPECT_EQ(count_rgb(p, from, rgb(q::kAccent)), 0);  // no selection line
    // Restarts the range so that the first switch's vertices don't count towards the empty one.
    from = p->VtxBuffer.Size;
    EXPECT_FALSE(q::seg({100, 200, 300, 224}, "none", {}, 0, true));
    EXPECT_GT(count_rgb(p, from, rgb(q::kHairline)), 0);
    EXPECT_EQ(count_rgb(p, from, rgb(q::kFaint)) + count_rgb(p, from, rgb(q::kText)), 0);
}

TEST(QuorrelControls, ButtonClicksOnlyWhenEnabledAndDrawsItsState) {
    struct Case {
        bool enabled, highlighted;
        bool clicks;
        unsigned text, border;
        bool white_fill;  // the plain button's faint white under the pointer
    };
    // The pointer rests on the button in all three rows, so the disabled row also shows that
    // hovering does not light its border or fill.
    for (const Case& k : std::vector<Case>{{true, false, true, rgb(q::kText), rgb(q::kRuleHover), true},  // hot
                                           {false, false, false, rgb(q::kDim), rgb(q::kHairline), false},
                                           {true, true, true, rgb(q::kAccent), rgb(q::kAccent), false}}) {
        SCOPED_TRACE(testing::Message() << k.enabled << k.highlighted);
        GuiFrame f;
        bool clicked = false;
        int from = 0;
        ImDrawList* p = nullptr;  // the last frame's
        f.click(150, 110, [&] {
            p = f.painter();
            // Taken afresh on each frame because the draw list is refilled, so after the click
            // both describe the last frame, with the pointer still over the button.
            from = p->VtxBuffer.Size;
            // Accumulated over the frames, since the click is reported on one frame and the ones
            // after it return false.
            clicked |= q::btn({100, 100, 200, 122}, "save", "Save", k.highlighted, k.enabled).clicked;
        });
        EXPECT_EQ(clicked, k.clicks);
        EXPECT_GT(count_rgb(p, from, k.text), 0);
        EXPECT_GT(count_rgb(p, from, k.border), 0);
        EXPECT_EQ(count_rgb(p, from, 0xDBDBFF) > 0, k.white_fill);
    }
}

}  // namespace
