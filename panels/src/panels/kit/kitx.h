// Drawing aids the panels share: the logarithmic frequency axis and its grid, the dark recessed wells meters
// and curves are drawn into, filled areas under response curves and spectra, and the gain-reduction meter.
// Depends on the GUI toolkit's painter and the theme.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::kitx {

inline constexpr theme::Rgb kWellFill{13, 14, 16};
inline constexpr theme::Rgb kWellEdge{10, 11, 12};
inline constexpr theme::Rgb kWellRim{38, 41, 46};
inline constexpr theme::Rgb kDecadeLine{37, 40, 45};
inline constexpr theme::Rgb kMinorLine{26, 28, 32};
inline constexpr theme::Rgb kDecadeLabel{154, 160, 169};
inline constexpr theme::Rgb kMinorLabel{110, 117, 127};
inline constexpr float kAxisLabelSize = 8.5f;

// One vertical line of the frequency grid: its frequency, its x on the pixel centre, and its label (empty: none).
struct GridLine {
    double freq = 0;
    float x = 0;
    bool decade = false;
    std::string label;
};

// A logarithmic frequency axis over a rectangle: lo Hz at the left edge, hi Hz at the right.
struct FreqAxis {
    host::Rect rect;
    double lo = 20;
    double hi = 20000;

    // [any thread] The x of a frequency (below 1 Hz counts as 1 Hz) and the frequency at an x.
    float x(double freq) const noexcept;
    double freq(float x) const noexcept;
    // [any thread] The grid's lines and labels, in drawing order.
    std::vector<GridLine> lines() const;
    // [main thread, inside a frame] Draws the grid lines and their labels.
    void grid(ImDrawList* draw) const;
};

// [any thread] The label of a grid frequency: "1k" for 1000, "50" for 50, "2.5k" for 2500.
std::string freq_label(double freq);

// [main thread, inside a frame]
void well(ImDrawList* draw, const host::Rect& rect);
void well_frame(ImDrawList* draw, const host::Rect& rect);
// The band between two polylines of equal length (at least 2 points each) in one colour; else nothing.
void fill_between(ImDrawList* draw, std::span<const ImVec2> upper, std::span<const ImVec2> lower, theme::Rgb colour);
// The area between a polyline (at least 2 points) and the line y = base_y, shaded from `top` at the curve to
// `bottom` at the base.
void fill_grad(ImDrawList* draw, std::span<const ImVec2> points, theme::Rgb top, theme::Rgb bottom, float base_y);
// A vertical gain-reduction meter: a bar hanging from the top, `reduction` of `range` dB (both positive), with
// ticks every 6 dB (3 dB for ranges up to 18 dB).
void gr_meter(ImDrawList* draw, const host::Rect& rect, theme::Rgb colour, float reduction, float range);

// [any thread] The meter's tick heights in dB.
std::vector<float> gr_ticks(float range);

}  // namespace panels::kitx
