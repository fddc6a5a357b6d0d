// The flame of the mono/duo synthesizer's mark: two outlines of cubic Bezier segments in flame units (y down,
// the base at the origin, the tip at y = -1). Shared by the mark's vector drawing and the tool that draws its
// picture, so both show the same design. Depends on nothing.
#pragma once

#include <span>
#include <vector>

namespace panels::sorva_mark {

struct Pt {
    float x = 0, y = 0;
};

// Two control points and the end point; the start is the previous segment's end.
struct Segment {
    Pt c1, c2, end;
};

inline constexpr Segment kOuterFlame[6] = {
    {{-0.3f, 0}, {-0.4f, -0.16f}, {-0.38f, -0.34f}},   {{-0.36f, -0.52f}, {-0.2f, -0.62f}, {-0.16f, -0.78f}},
    {{-0.04f, -0.7f}, {0.02f, -0.62f}, {0, -0.54f}},   {{0.1f, -0.66f}, {0.16f, -0.86f}, {0.06f, -1}},
    {{0.34f, -0.84f}, {0.42f, -0.56f}, {0.4f, -0.36f}}, {{0.38f, -0.12f}, {0.24f, 0}, {0, 0}},
};
inline constexpr Segment kInnerFlame[4] = {
    {{-0.14f, -0.1f}, {-0.16f, -0.24f}, {-0.1f, -0.34f}},
    {{-0.05f, -0.42f}, {0.02f, -0.46f}, {0.03f, -0.52f}},
    {{0.12f, -0.42f}, {0.16f, -0.3f}, {0.13f, -0.2f}},
    {{0.1f, -0.12f}, {0.06f, -0.1f}, {0, -0.1f}},
};

// [any thread] The outline from (0, start_y): each segment adds its points at t = 0.1 .. 0.9 and its end, so k
// segments give 1 + 10 k points.
inline std::vector<Pt> flame_points(std::span<const Segment> segments, float start_y) {
    std::vector<Pt> pts;
    pts.reserve(1 + 10 * segments.size());
    Pt p0{0, start_y};
    pts.push_back(p0);
    for (const Segment& s : segments) {
        for (int i = 1; i <= 9; ++i) {
            const float t = float(i) / 10.0f, u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            pts.push_back({a * p0.x + b * s.c1.x + c * s.c2.x + d * s.end.x,
                           a * p0.y + b * s.c1.y + c * s.c2.y + d * s.end.y});
        }
        pts.push_back(s.end);
        p0 = s.end;
    }
    return pts;
}

}  // namespace panels::sorva_mark
