/*
 * Paints a rotary knob from back to front: the track, the value arc from `origin` to `value`, the
 * cap with its shadow, then the pointer. Positions from 0 to 1 pass through clamp01() and
 * angle_of(), so arc and pointer agree on the angle.
 */
#include "panels/kit/knob.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace panels::kit {
namespace {

constexpr double kStart = 0.75 * std::numbers::pi;  // 135 degrees
constexpr double kSweep = 1.5 * std::numbers::pi;   // 270 degrees

double angle_of(double t) { return kStart + kSweep * t; }
double clamp01(double t) { return t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0; }  // NaN at 0

std::uint32_t col(theme::Rgb c) { return theme::packed(c); }

void arc(ImDrawList* dl, ImVec2 c, float r, double a0, double a1, int steps, std::uint32_t colour, float width) {
    std::vector<ImVec2> points(std::size_t(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        const double a = a0 + (a1 - a0) * i / steps;
        points[std::size_t(i)] = ImVec2(c.x + r * float(std::cos(a)), c.y + r * float(std::sin(a)));
    }
    dl->AddPolyline(points.data(), int(points.size()), colour, ImDrawFlags_None, width);
}

}  // namespace

void knob_draw(ImDrawList* dl, ImVec2 c, float d, double value, double origin, theme::Rgb accent, bool highlighted) {
    const float sw = std::clamp(0.075f * d, 2.0f, 3.5f);
    // Keeps the stroke inside the diameter with half a point to spare: d = 40 gives sw = 3 and r =
    // 18.
    const float r = d / 2 - sw / 2 - 0.5f;

    arc(dl, c, r, angle_of(0), angle_of(1), kKnobTrackPoints - 1, col({11, 12, 14}), sw);
    // A lighter pass one point narrower leaves half a point of the dark one showing on each side.
    if (sw - 1 > 0) arc(dl, c, r, angle_of(0), angle_of(1), kKnobTrackPoints - 1, col({43, 47, 53}), sw - 1);

    // Sorting the two ends lets the arc grow either way from the origin: value 0.25 with origin
    // 0.5 spans 202.5 to 270 degrees.
    const double a_lo = angle_of(clamp01(std::min(value, origin)));
    const double a_hi = angle_of(clamp01(std::max(value, origin)));
    // Below about 0.3 % of the travel an arc would be hardly visible, so a short tick across the
    // track marks the origin.
    if (a_hi - a_lo > 0.015) {
        const int steps = std::max(int(std::ceil((a_hi - a_lo) / kKnobArcStep)), 2);
        arc(dl, c, r, a_lo, a_hi, steps, col(highlighted ? theme::mix(accent, {255, 255, 255}, 0.18f) : accent), sw);
    } else {
        const double a = angle_of(clamp01(origin));
        const ImVec2 u(float(std::cos(a)), float(std::sin(a)));
        dl->AddLine(ImVec2(c.x + (r - sw / 2) * u.x, c.y + (r - sw / 2) * u.y),
                    ImVec2(c.x + (r + sw / 2) * u.x, c.y + (r + sw / 2) * u.y),
                    col(theme::mix(accent, theme::kFace, 0.3f)), 1.5f);
    }

    const float rb = r - sw / 2 - 2.5f;
    dl->AddCircleFilled(ImVec2(c.x, c.y + 1), rb + 0.5f, col({0, 0, 0, 120}));
    dl->AddCircleFilled(c, rb, col(highlighted ? theme::Rgb{65, 70, 78} : theme::Rgb{52, 56, 63}));
    dl->AddCircle(c, rb - 0.5f, col({74, 79, 88}), 0, 1.0f);
    dl->AddCircleFilled(c, rb - 3, col(highlighted ? theme::Rgb{48, 52, 58} : theme::Rgb{39, 42, 47}));

    const double a = angle_of(clamp01(value));
    const ImVec2 u(float(std::cos(a)), float(std::sin(a)));
    dl->AddLine(ImVec2(c.x + 0.34f * rb * u.x, c.y + 0.34f * rb * u.y),
                ImVec2(c.x + (rb - 1.5f) * u.x, c.y + (rb - 1.5f) * u.y),
                col(highlighted ? theme::Rgb{255, 255, 255} : theme::kText), std::clamp(0.05f * d, 1.5f, 2.2f));
}

}  // namespace panels::kit
