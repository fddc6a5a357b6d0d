/*
 * Draws the frequency grid, wells, filled curves and reduction meter straight into an ImGui draw
 * list. FreqAxis::lines() works out positions and labels without touching the painter, and grid()
 * draws its result; gr_ticks() serves gr_meter() in the same way. Both area fills end in band(),
 * which writes raw triangles and relies on them to check the point counts first.
 */
#include "panels/kit/kitx.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace panels::kitx {
namespace {

ImU32 col(theme::Rgb c) { return theme::packed(c); }

// A 1-point segment centred exactly on its end points (the painter's own line call shifts by half a point).
void segment(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 colour) {
    draw->PathLineTo(a);
    draw->PathLineTo(b);
    draw->PathStroke(colour, ImDrawFlags_None, 1.0f);
}

// The band mesh: vertices upper[i], lower[i] in pairs, two triangles per step, one untextured shape.
void band(ImDrawList* draw, std::span<const ImVec2> upper, std::span<const ImVec2> lower, ImU32 top, ImU32 bottom) {
    // Needs at least two pairs and a `lower` as long as `upper`. The reserved counts must match
    // the writes below exactly: six indices per step and two vertices per pair.
    const int n = int(upper.size());
    draw->PrimReserve(6 * (n - 1), 2 * n);
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // Read after PrimReserve, which may start a new vertex offset and reset this counter, and
    // before PrimWriteVtx, which advances it.
    const ImDrawIdx base = ImDrawIdx(draw->_VtxCurrentIdx);
    for (int i = 0; i < n; ++i) {
        draw->PrimWriteVtx(upper[std::size_t(i)], uv, top);
        draw->PrimWriteVtx(lower[std::size_t(i)], uv, bottom);
    }
    for (int i = 1; i < n; ++i) {
        // With base 0 the first step writes the triangles 0, 1, 2 and 1, 3, 2, which share the
        // diagonal from l0 to u1.
        const ImDrawIdx u0 = ImDrawIdx(base + 2 * (i - 1)), l0 = ImDrawIdx(u0 + 1), u1 = ImDrawIdx(u0 + 2),
                        l1 = ImDrawIdx(u0 + 3);
        draw->PrimWriteIdx(u0);
        draw->PrimWriteIdx(l0);
        draw->PrimWriteIdx(u1);
        draw->PrimWriteIdx(l0);
        draw->PrimWriteIdx(l1);
        draw->PrimWriteIdx(u1);
    }
}

}  // namespace

// Equal ratios take equal widths: from 20 to 20000 Hz, 200 Hz lies a third of the way across.
// Frequencies outside lo to hi give an x outside the rectangle; nothing is clamped at its edges.
float FreqAxis::x(double f) const noexcept {
    return float(rect.x0 + (rect.x1 - rect.x0) * std::log(std::max(f, 1.0) / lo) / std::log(hi / lo));
}

// The inverse of x() for 1 Hz and above: a third of the way across gives 20 * 1000^(1/3) = 200 Hz.
// The rectangle must have a width.
double FreqAxis::freq(float px) const noexcept {
    return lo * std::pow(hi / lo, double(px - rect.x0) / double(rect.x1 - rect.x0));
}

std::string freq_label(double f) {
    const double shown = f >= 1000 ? f / 1000 : f;
    char buf[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same number,
    // so there are no trailing zeros to strip.
    const auto end = std::to_chars(buf, buf + sizeof(buf), shown).ptr;
    std::string out(buf, end);
    if (f >= 1000) out += 'k';
    return out;
}

std::vector<GridLine> FreqAxis::lines() const {
    std::vector<GridLine> out;
    const float w = rect.x1 - rect.x0;
    for (double d : {10.0, 100.0, 1000.0, 10000.0})
        for (int m = 1; m <= 9; ++m) {
            const double f = m * d;
            // Lines on the edges themselves are left out: an axis from 20 to 20000 starts at 30
            // and ends at 10000.
            if (!(lo < f && f < hi)) continue;
            GridLine line;
            line.freq = f;
            line.decade = m == 1;
            line.x = std::round(x(f)) + 0.5f;  // onto the pixel centre
            // Labels thin out with the width: decades alone below 260 points, 2 and 5 from 260,
            // and 3 above 520. A label also needs 26 points of room before the right edge, or the
            // line stays bare.
            const bool labelled = line.decade || ((m == 2 || m == 5) && w >= 260) || (m == 3 && w > 520);
            if (labelled && f >= 20 && f <= 20000 && line.x + 26 < rect.x1) line.label = freq_label(f);
            out.push_back(std::move(line));
        }
    return out;
}

void FreqAxis::grid(ImDrawList* draw) const {
    ImFont* face = theme::font(theme::Style::monospace);
    for (const GridLine& line : lines()) {
        segment(draw, ImVec2(line.x, rect.y0), ImVec2(line.x, rect.y1), col(line.decade ? kDecadeLine : kMinorLine));
        // Without a font the lines are still drawn, only the labels are missing.
        if (line.label.empty() || !face) continue;
        const char* b = line.label.data();
        const char* e = b + line.label.size();
        const float h = face->CalcTextSizeA(kAxisLabelSize, 1e9f, 0.0f, b, e).y;
        draw->AddText(face, kAxisLabelSize, ImVec2(line.x + 3, rect.y1 - 7 - h / 2),
                      col(line.decade ? kDecadeLabel : kMinorLabel), b, e);
    }
}

void well(ImDrawList* draw, const host::Rect& r) {
    draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(kWellFill), 4.0f);
}

void well_frame(ImDrawList* draw, const host::Rect& r) {
    // The painter strokes a 1-point outline half a point inside the rectangle it is given.
    draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(kWellEdge), 4.0f, 0, 1.0f);
    // One point larger on each side, with a radius one larger, so the rim runs concentric with the
    // edge and just outside the rectangle.
    draw->AddRect(ImVec2(r.x0 - 1, r.y0 - 1), ImVec2(r.x1 + 1, r.y1 + 1), col(kWellRim), 5.0f, 0, 1.0f);
}

void fill_between(ImDrawList* draw, std::span<const ImVec2> upper, std::span<const ImVec2> lower, theme::Rgb colour) {
    if (upper.size() != lower.size() || upper.size() < 2) return;
    band(draw, upper, lower, col(colour), col(colour));
}

void fill_grad(ImDrawList* draw, std::span<const ImVec2> points, theme::Rgb top, theme::Rgb bottom, float base_y) {
    if (points.size() < 2) return;
    std::vector<ImVec2> base(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) base[i] = ImVec2(points[i].x, base_y);
    band(draw, points, base, col(top), col(bottom));
}

std::vector<float> gr_ticks(float range) {
    std::vector<float> ticks;
    // An infinite range would keep the loop below from ending, so it gets no ticks, like zero,
    // negative or NaN.
    if (!(range > 0) || !std::isfinite(range)) return ticks;
    const float step = range > 18 ? 6.0f : 3.0f;
    // The end of the range gets no tick: 18 gives 3, 6, 9, 12 and 15, and 24 gives 6, 12 and 18.
    for (float t = step; t < range; t += step) ticks.push_back(t);
    return ticks;
}

void gr_meter(ImDrawList* draw, const host::Rect& r, theme::Rgb colour, float reduction, float range) {
    // The height left inside a one-point border at top and bottom. Bar and ticks both scale by it,
    // so they line up: in a meter 60 points high, 6 of 24 dB is 14.5 points.
    const float e = r.y1 - r.y0 - 2;
    draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(kWellFill), 2.0f);
    const float fraction = range > 0 ? std::clamp(reduction / range, 0.0f, 1.0f) : 0.0f;
    const float length = fraction * e;
    if (length > 0.5f)
        draw->AddRectFilled(ImVec2(r.x0 + 1, r.y0 + 1), ImVec2(r.x1 - 1, r.y0 + 1 + length), col(colour), 1.0f);
    if (range > 0)
        for (float t : gr_ticks(range)) {
            const float y = std::round(r.y0 + 1 + e * t / range) + 0.5f;
            segment(draw, ImVec2(r.x0, y), ImVec2(r.x0 + 3, y), col(kMinorLabel));
        }
    // Drawn last, so the outline covers the outer ends of the ticks.
    draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(kWellEdge), 2.0f, 0, 1.0f);
}

}  // namespace panels::kitx
