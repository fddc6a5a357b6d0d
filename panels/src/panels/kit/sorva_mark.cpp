/*
 * Paints the mark from its picture and falls back to a vector drawing when the picture cannot be
 * shown. The drawing scales with the square's shorter side: two rings, a pointer, seven scale dots
 * and a two-part flame. Its lines all go through stroke, which adds the glow.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "panels/kit/marks.h"
#include "panels/theme/theme.h"

namespace panels::sorva_mark {
namespace {

constexpr theme::Rgb kOuterGlow{40, 17, 7, 40};
constexpr theme::Rgb kInnerGlow{89, 38, 15, 89};
constexpr theme::Rgb kLine{255, 167, 126};
constexpr theme::Rgb kDotGlow{45, 19, 7, 45};
// Sine and cosine of 45 degrees, so the diagonal directions have length 1 like the straight ones.
constexpr float kDiag = 0.7071f;

}  // namespace

std::vector<ImVec2> circle_pts(ImVec2 centre, float radius, int n) {
    std::vector<ImVec2> pts;
    // A negative n would become a huge size here; with n at or below 0 the result is empty.
    pts.reserve(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * double(i) / double(n);
        pts.emplace_back(centre.x + radius * float(std::cos(a)), centre.y + radius * float(std::sin(a)));
    }
    return pts;
}

std::vector<ImVec2> flame_paths(std::span<const Segment> segments, float start_y) {
    std::vector<ImVec2> pts;
    for (const Pt& p : flame_points(segments, start_y)) pts.emplace_back(p.x, p.y);
    return pts;
}

void stroke(ImDrawList* draw, std::span<const ImVec2> points, bool closed, float width) {
    const ImDrawFlags flags = closed ? ImDrawFlags_Closed : ImDrawFlags_None;
    // Ordered from widest to narrowest so that the bright line lands on top of its glow.
    const struct {
        float factor;
        theme::Rgb colour;
    } layers[] = {{3.2f, kOuterGlow}, {1.8f, kInnerGlow}, {1.0f, kLine}};
    for (const auto& layer : layers) {
        const float w = layer.factor * width;
        // Written as a negation so that a NaN width is skipped as well.
        if (!(w > 0)) continue;
        draw->AddPolyline(points.data(), int(points.size()), theme::packed(layer.colour), flags, w);
    }
}

void vector(ImDrawList* draw, const host::Rect& square) {
    const float f = std::min(square.x1 - square.x0, square.y1 - square.y0);
    const float cx = (square.x0 + square.x1) / 2, cy = (square.y0 + square.y1) / 2;
    const float h = 0.011f * f;
    // About one segment per two points of size: 100 gives 50, while small marks keep 24 and large
    // ones stop at 96.
    const int n = std::clamp(int(std::floor(f / 2)), 24, 96);
    const float line = std::max(h, 1.0f);

    stroke(draw, circle_pts(ImVec2(cx, cy), 0.455f * f, n), true, std::max(0.008f * f, 0.8f));
    const float cy2 = cy + 0.015f * f;
    stroke(draw, circle_pts(ImVec2(cx, cy2), 0.255f * f, n), true, line);

    const ImVec2 pointer[2] = {{cx - 0.1683f * f * kDiag, cy2 - 0.1683f * f * kDiag},
                               {cx - 0.24735f * f * kDiag, cy2 - 0.24735f * f * kDiag}};
    stroke(draw, pointer, false, 1.15f * line);

    // Runs clockwise from lower left to lower right in six steps of 45 degrees, which leaves the
    // bottom of the dial open. The pointer above aims at the third dot.
    const ImVec2 dirs[7] = {{-kDiag, kDiag}, {-1, 0}, {-kDiag, -kDiag}, {0, -1}, {kDiag, -kDiag}, {1, 0}, {kDiag, kDiag}};
    for (int i = 0; i < 7; ++i) {
        const bool end = i == 0 || i == 6;  // the scale's two ends are larger
        const ImVec2 at(cx + 0.33f * f * dirs[i].x, cy2 + 0.33f * f * dirs[i].y);
        draw->AddCircleFilled(at, end ? 2.2f * h : 2.2f * 0.8f * h, theme::packed(kDotGlow));
        draw->AddCircleFilled(at, end ? std::max(h, 0.6f) : std::max(0.8f * h, 0.6f), theme::packed(kLine));
    }

    auto place = [&](std::vector<ImVec2> pts) {
        // Puts the flame's base at (0.504, 0.6419) of the square, with one flame unit being 0.27
        // of its size. In a 100 point square at the origin, the outer tip (0.06, -1) lands at
        // about (52.0, 37.2).
        for (ImVec2& p : pts) p = ImVec2(cx + (0.27f * p.x + 0.504f - 0.5f) * f, cy + (0.27f * p.y + 0.6419f - 0.5f) * f);
        return pts;
    };
    // Both outlines end on their own start point, (0, 0) and (0, -0.1), so they are stroked as
    // open lines; a changed start_y would leave a gap.
    stroke(draw, place(flame_paths(kOuterFlame, 0.0f)), false, line);
    stroke(draw, place(flame_paths(kInnerFlame, -0.1f)), false, 0.8f * line);
}

void paint(ImDrawList* draw, const host::Rect& square) { paint(draw, square, marks::sorva_picture()); }

void paint(ImDrawList* draw, const host::Rect& square, const marks::Picture& picture) {
    if (!marks::paint_picture(draw, square, picture)) vector(draw, square);
}

}  // namespace panels::sorva_mark
