// The kit's drawing aids: the frequency axis's mapping, grid and labels at the widths panels use, the wells,
// the two filled-area painters and the gain-reduction meter, read back from a toolkit draw list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit_frame.h"
#include "panels/kit/kitx.h"

namespace {

using kit_test::Frame;
using panels::host::Rect;
using panels::kitx::FreqAxis;
using panels::theme::Rgb;

// Gathers the non-empty labels in the order lines() yields them. Lines that carry no text are
// dropped, so a caller sees which frequencies are named and not how many lines there are.
std::vector<std::string> labels(const FreqAxis& axis) {
    std::vector<std::string> out;
    for (const auto& line : axis.lines())
        if (!line.label.empty()) out.push_back(line.label);
    return out;
}

// Three decades are spread over 400 points. The middle of the range is a ratio, sqrt(20 * 20000) =
// 632.46, and lands halfway at 100 + 200 = 300. Zero and negative input must still give a finite
// position, since a logarithm has no value there.
TEST(FreqAxis, MapsFrequencyLogarithmicallyBothWays) {
    const FreqAxis axis{{100, 0, 500, 80}, 20, 20000};
    EXPECT_FLOAT_EQ(axis.x(20), 100);
    EXPECT_FLOAT_EQ(axis.x(20000), 500);
    EXPECT_NEAR(axis.x(632.455532), 300, 1e-3);  // the geometric middle
    EXPECT_FLOAT_EQ(axis.x(0), axis.x(1));       // below 1 Hz counts as 1 Hz
    EXPECT_TRUE(std::isfinite(axis.x(-5)));
    // The tolerance is relative because equal steps in x are equal ratios in frequency: 0.0002 Hz
    // is allowed at 20 Hz and 0.15 Hz at 15 kHz.
    for (double f : {20.0, 57.0, 1000.0, 15000.0}) EXPECT_NEAR(axis.freq(axis.x(f)), f, f * 1e-5);
}

TEST(FreqAxis, LabelsDependOnTheWidth) {
    struct Case {
        float width;
        std::vector<std::string> want;
    };
    // The edge test works on the drawn position, not the exact one. At 260 points 10k maps to
    // 233.91 and is drawn at 234.5; 234.5 + 26 = 260.5 passes the edge, so the label goes,
    // although 233.91 + 26 would still fit. At 400 points it is drawn at 360.5 and stays.
    for (const Case& c : std::vector<Case>{
             {400, {"100", "50", "1k", "200", "500", "10k", "2k", "5k"}},
             {600, {"30", "50", "100", "200", "300", "500", "1k", "2k", "3k", "5k", "10k"}},
             // The 2s and 5s need 260 points; at these widths 10k is too near the right edge (x + 26 >= right).
             {259, {"100", "1k"}},
             {260, {"100", "50", "1k", "200", "500", "2k", "5k"}},
             {520, {"100", "50", "1k", "200", "500", "10k", "2k", "5k"}},  // the 3s need more than 520
         }) {
        const FreqAxis axis{{0, 0, c.width, 100}, 20, 20000};
        auto got = labels(axis), want = c.want;
        // The rows above are written in mixed orders, so both sides are sorted as text, which puts
        // "100" before "1k". This test therefore says nothing about the order of the labels.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "width " << c.width;
    }
}

TEST(FreqAxis, DrawsLinesStrictlyInsideTheRangeAndLabelsOnlyWhereTheyFit) {
    const FreqAxis axis{{0, 0, 400, 100}, 20, 20000};
    const auto lines = axis.lines();
    std::vector<double> freqs;
    for (const auto& l : lines) freqs.push_back(l.freq);
    std::vector<double> want;
    // Multiples 1 to 9 of each decade, with both ends excluded: 7 lines from 30 to 90, 9 in the
    // hundreds, 9 in the thousands and 10000, 26 together. The products are whole numbers, so
    // comparing doubles for equality is exact.
    for (double d : {10.0, 100.0, 1000.0, 10000.0})
        for (int m = 1; m <= 9; ++m)
            if (m * d > 20 && m * d < 20000) want.push_back(m * d);
    EXPECT_EQ(freqs, want);  // 30..90, 100, 200..900, 1000, 2000..9000, 10000: 20 and 20000 are the edges
    for (const auto& l : lines) {
        // Rounding and then adding a half puts the line on a pixel centre, so a stroke one point
        // wide fills one column of pixels.
        EXPECT_EQ(l.x, std::round(axis.x(l.freq)) + 0.5f);
        EXPECT_EQ(l.decade, l.freq == 100 || l.freq == 1000 || l.freq == 10000);
    }
    // A label must leave 26 points before the right edge: 10k sits too close on a narrow axis from 1 kHz.
    const FreqAxis narrow{{0, 0, 300, 100}, 1000, 12000};
    // On this axis 10k maps to 300 / log10(12) = 277.99 and is drawn at 278.5; adding 26 gives
    // 304.5, past the right edge at 300.
    for (const auto& l : narrow.lines()) {
        if (l.freq == 10000) {
            EXPECT_TRUE(l.label.empty());
        }
    }
    // Labels stay within 20 Hz .. 20 kHz even when the axis reaches past them.
    const FreqAxis wide{{0, 0, 800, 100}, 5, 40000};
    // The 10 Hz line is a decade line near x = 62, with plenty of room to its right, so it is the
    // 20 Hz limit and not the edge rule that leaves it without a label.
    for (const auto& l : wide.lines()) {
        if (l.freq < 20 || l.freq > 20000) {
            EXPECT_TRUE(l.label.empty()) << l.freq;
        }
    }
}

TEST(FreqAxis, LabelTextIsTheShortestDecimal) {
    struct Case {
        double f;
        const char* want;
    };
    // The switch to "k" comes at 1000 exactly, so 999 stays in plain digits. Decimals appear where
    // they are needed: 2500 gives "2.5k" but 2000 gives "2k".
    for (const Case& c : std::vector<Case>{{50, "50"}, {1000, "1k"}, {2000, "2k"}, {2500, "2.5k"}, {20000, "20k"},
                                           {300, "300"}, {999, "999"}})
        EXPECT_EQ(panels::kitx::freq_label(c.f), c.want);
}

TEST(FreqAxis, GridPaintsLinesAndLabelsInTheirColours) {
    Frame f;
    const FreqAxis axis{{0, 0, 400, 100}, 20, 20000};
    const std::size_t m = f.mark();
    axis.grid(f.draw());
    const auto v = f.since(m);
    // Three decade lines and 23 lines in between, one quad each.
    EXPECT_EQ(kit_test::count_colour(v, panels::kitx::kDecadeLine), 3 * 4);
    EXPECT_EQ(kit_test::count_colour(v, panels::kitx::kMinorLine), 23 * 4);
    // Label vertices depend on the glyphs of the font, so these checks ask for some text in the
    // colour and not for an exact count.
    EXPECT_GT(kit_test::count_colour(v, panels::kitx::kDecadeLabel), 0);  // 100, 1k, 10k
    EXPECT_GT(kit_test::count_colour(v, panels::kitx::kMinorLabel), 0);   // 50, 200, ...
}

TEST(KitFills, BandsNeedTwoPointsAndEqualLengths) {
    Frame f;
    const std::vector<ImVec2> up{{0, 10}, {10, 5}, {20, 8}}, low{{0, 20}, {10, 22}, {20, 21}}, two{{0, 1}, {5, 1}};
    const Rgb c{90, 160, 220};
    struct Case {
        std::vector<ImVec2> upper, lower;
        std::size_t vertices, indices;
    };
    // A band of n points takes 2n vertices and 6(n - 1) indices, so three points give 6 and 12.
    // Lists of unequal length, single points and empty lists must add nothing to either buffer.
    for (const Case& k : std::vector<Case>{{up, low, 6, 12}, {up, two, 0, 0}, {{up[0]}, {low[0]}, 0, 0}, {{}, {}, 0, 0}}) {
        const std::size_t vm = f.mark(), im = std::size_t(f.draw()->IdxBuffer.Size);
        panels::kitx::fill_between(f.draw(), k.upper, k.lower, c);
        const auto v = f.since(vm);
        EXPECT_EQ(v.size(), k.vertices);
        EXPECT_EQ(std::size_t(f.draw()->IdxBuffer.Size) - im, k.indices);
        EXPECT_EQ(kit_test::count_colour(v, c), int(v.size()));
    }
    // The triangles: (u0, l0, u1) then (l0, l1, u1).
    const std::size_t vm = f.mark(), im = std::size_t(f.draw()->IdxBuffer.Size);
    panels::kitx::fill_between(f.draw(), up, low, c);
    const ImDrawIdx* idx = f.draw()->IdxBuffer.Data + im;
    // Indices count from the start of the draw list's vertices, and earlier bands are already in
    // it. Subtracting the first index gives numbers local to this band, with upper and lower
    // points alternating: u0 = 0, l0 = 1, u1 = 2, l1 = 3.
    const ImDrawIdx base = idx[0];
    // Confirms that the base is u0: the upper curve starts at y = 10, the lower one at 20.
    EXPECT_EQ(f.draw()->VtxBuffer[int(base)].pos.y, 10);
    const int want[6] = {0, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(int(idx[i] - base), want[i]);
    EXPECT_EQ(f.since(vm).size(), 6u);
}

TEST(KitFills, GradientRunsFromTheCurveDownToTheBase) {
    Frame f;
    const Rgb top{240, 200, 90}, bottom{20, 22, 26};
    const std::vector<ImVec2> curve{{0, 30}, {50, 12}, {100, 40}};
    const std::size_t m = f.mark();
    panels::kitx::fill_grad(f.draw(), curve, top, bottom, 90);
    const auto v = f.since(m);
    ASSERT_EQ(v.size(), 6u);
    // Vertices come in pairs, the curve point at 2i and the point straight below it on the base
    // line at 2i + 1. The size check above must stop the test first, or these indices could run
    // past the end.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v[2 * i].pos.x, curve[i].x);
        EXPECT_EQ(v[2 * i].pos.y, curve[i].y);
        EXPECT_EQ(kit_test::rgb_of(v[2 * i].col), kit_test::rgb_of(top));
        EXPECT_EQ(v[2 * i + 1].pos.x, curve[i].x);
        EXPECT_EQ(v[2 * i + 1].pos.y, 90);
        EXPECT_EQ(kit_test::rgb_of(v[2 * i + 1].col), kit_test::rgb_of(bottom));
    }
    const std::size_t m2 = f.mark();
    panels::kitx::fill_grad(f.draw(), std::vector<ImVec2>{{0, 1}}, top, bottom, 90);
    EXPECT_TRUE(f.since(m2).empty());
}

TEST(GrMeter, TicksEverySixOrThreeDecibels) {
    struct Case {
        float range;
        std::vector<float> want;
    };
    // The step is 3 up to a range of 18 and 6 above it, which is why 19 has fewer ticks than 18.
    // Both ends are left out: a range of 24 stops at 18, and a range of 3 has no tick.
    for (const Case& c : std::vector<Case>{{24, {6, 12, 18}},
                                           {12, {3, 6, 9}},
                                           {18, {3, 6, 9, 12, 15}},
                                           {19, {6, 12, 18}},
                                           {3, {}},
                                           {0, {}}})
        EXPECT_EQ(panels::kitx::gr_ticks(c.range), c.want) << "range " << c.range;
}

TEST(GrMeter, BarHangsFromTheTopAndSkipsSlivers) {
    Frame f;
    const Rgb bar{230, 120, 60};
    const Rect r{10, 20, 22, 120};  // inner height 98
    struct Case {
        float reduction;
        float bottom;  // of the bar; 0: no bar
    };
    // The inside of the meter runs from y = 21 to 119. A reduction of 12 out of 24 fills 98 / 2 =
    // 49 points and ends at 70; 30 is held to 24 and ends at 119. A bottom of 0 can stand for "no
    // bar" because a real bar ends below 21.
    for (const Case& c : std::vector<Case>{{0.1f, 0},              // 0.41 points
                                           {12, 21 + 49},          // half the range
                                           {30, 21 + 98},          // clamped to the range
                                           {-3, 0},
                                           {std::nanf(""), 0}}) {
        const std::size_t m = f.mark();
        panels::kitx::gr_meter(f.draw(), r, bar, c.reduction, 24);
        const auto v = f.since(m);
        // The same call paints ticks too, so the bar's vertices are picked out by colour before
        // they are measured.
        std::vector<ImDrawVert> bar_verts;
        for (const auto& p : v)
            if (kit_test::rgb_of(p.col) == kit_test::rgb_of(bar)) bar_verts.push_back(p);
        if (c.bottom == 0) {
            EXPECT_TRUE(bar_verts.empty()) << c.reduction;
            continue;
        }
        const auto b = kit_test::bounds(bar_verts);
        EXPECT_FLOAT_EQ(b.x0, 11);
        EXPECT_FLOAT_EQ(b.x1, 21);
        EXPECT_FLOAT_EQ(b.y0, 21);
        EXPECT_NEAR(b.y1, c.bottom, 1e-3) << c.reduction;
    }
    // Three ticks, each a short line at the left edge on a pixel centre.
    const std::size_t m = f.mark();
    panels::kitx::gr_meter(f.draw(), r, bar, 0, 24);
    std::vector<ImDrawVert> ticks;
    for (const auto& p : f.since(m))
        if (kit_test::rgb_of(p.col) == kit_test::rgb_of(panels::kitx::kMinorLabel)) ticks.push_back(p);
    ASSERT_EQ(ticks.size(), 12u);  // three quads
    for (std::size_t i = 0; i < 3; ++i) {
        // A tick is four vertices in a row, so tick i is the slice starting at 4i. Ticks lie 24.5
        // points apart: 45.5, 70 and 94.5 round to 46, 70 and 95, giving centres at 46.5, 70.5 and
        // 95.5.
        const auto b = kit_test::bounds(std::vector<ImDrawVert>(ticks.begin() + 4 * i, ticks.begin() + 4 * i + 4));
        EXPECT_FLOAT_EQ(b.x0, 10);
        EXPECT_FLOAT_EQ(b.x1, 13);
        EXPECT_FLOAT_EQ((b.y0 + b.y1) / 2, std::round(21 + 98 * 6.0f * float(i + 1) / 24) + 0.5f);  // pixel centre
    }
}

TEST(Wells, FillAndFrameInTheirColours) {
    Frame f;
    const Rect r{40, 40, 200, 120};
    std::size_t m = f.mark();
    panels::kitx::well(f.draw(), r);
    auto v = f.since(m);
    EXPECT_EQ(kit_test::count_colour(v, panels::kitx::kWellFill), int(v.size()));
    auto b = kit_test::bounds(v);
    EXPECT_EQ(b.x0, 40);
    EXPECT_EQ(b.y1, 120);
    // A fresh mark keeps the fill's vertices out of the frame's bounds. The frame reaches one
    // point past the rectangle on the left and right, 40 to 39 and 200 to 201.
    m = f.mark();
    panels::kitx::well_frame(f.draw(), r);
    v = f.since(m);
    EXPECT_GT(kit_test::count_colour(v, panels::kitx::kWellEdge), 0);
    EXPECT_GT(kit_test::count_colour(v, panels::kitx::kWellRim), 0);
    b = kit_test::bounds(v);  // the rim's stroke runs half a point inside the grown rectangle
    EXPECT_NEAR(b.x0, 39, 0.02);
    EXPECT_NEAR(b.x1, 201, 0.02);
}

}  // namespace
