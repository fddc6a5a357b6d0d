/*
 * Paints the panel's shared pieces straight into an ImGui draw list and keeps no state between
 * calls. Text is measured and placed one character at a time, because the letter spacing has to be
 * added by hand. A waveform goes through two stages: `wave_columns` reduces the overview to screen
 * columns without painting, then `wave` turns those columns into a fill and two outlines. The mark
 * falls back from picture to vectors.
 */
#include "panels/gravlok/draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "panels/kit/marks.h"
#include "panels/kit/text.h"

namespace panels::gravlok {
namespace {

constexpr float kLabelSize = 8.8f;
constexpr float kLabelSpacing = 1.5f;

// Splits UTF-8 by its lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else four.
// The length is cut at the end of the text, so a truncated last character yields a shorter piece
// instead of reading past it.
template <class F>
void each_char(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        f(s.substr(i, std::min(n, s.size() - i)));
        i += n;
    }
}

float anchor_of(unsigned code) { return code == 1 ? 0.5f : code == 2 ? 1.0f : 0.0f; }

}  // namespace

Rect label(ImDrawList* p, unsigned align, std::string_view text, Rgb colour, float x, float y) {
    float w = 0.0f;
    int n = 0;
    each_char(text, [&](std::string_view ch) {
        w += wx::text_width(ch, kLabelSize);
        ++n;
    });
    // Spacing goes between letters only: three letters 5 wide measure 15 + 2 * 1.5 = 18. The loop
    // below also advances after the last letter, but the returned rectangle uses this width.
    if (n > 1) w += kLabelSpacing * float(n - 1);
    const float h = text.empty() ? 0.0f : kLabelSize;
    const float x0 = x - w * anchor_of(align & 0xFF);
    const float y0 = y - h * anchor_of((align >> 8) & 0xFF);
    float cx = x0;
    each_char(text, [&](std::string_view ch) {
        widgets::text(p, ImVec2(cx, y0), widgets::kLeftTop, ch, colour, kLabelSize);
        cx += wx::text_width(ch, kLabelSize) + kLabelSpacing;
    });
    return {x0, y0, x0 + w, y0 + h};
}

Rect card(ImDrawList* p, const Rect& r, std::string_view title) {
    p->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(pal::kCard), 3.0f);
    p->AddRect(ImVec2(r.x0 + 0.5f, r.y0 + 0.5f), ImVec2(r.x1 - 0.5f, r.y1 - 0.5f), col(pal::kOutline), 3.0f, 0, 1.0f);
    // 0x100 anchors at the left horizontally and at the centre vertically.
    if (!title.empty()) label(p, 0x100, title, pal::kMuted, r.x0 + 10.0f, r.y0 + 12.5f);
    return {r.x0 + 8.0f, r.y0 + 24.0f, r.x1 - 8.0f, r.y1 - 6.0f};
}

std::vector<WaveColumn> wave_columns(const Rect& r, std::span<const std::pair<float, float>> overview, bool reverse,
                                     const std::function<float(float)>& envelope, float gain) {
    std::vector<WaveColumn> out;
    const std::size_t L = overview.size();
    if (L < 2) return out;
    const float W = r.x1 - r.x0;
    // About one column per point of width. The lower limit of 2 also keeps the division by n - 1
    // below from dividing by zero.
    const int n = std::clamp(int(W), 2, 1600);
    const float H = (r.y1 - r.y0) / 2.0f * 0.94f;
    const float M = (r.y0 + r.y1) / 2.0f;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / double(n - 1);
        const std::size_t lo = std::min(std::size_t(t * double(L)), L - 1);
        std::size_t hi = std::min(std::size_t(std::ceil(double(i + 1) / double(n) * double(L))), L);
        if (hi <= lo) hi = lo + 1;
        float top = 0.0f, bottom = 0.0f;
        // Both extremes start at 0, so a column reaches to the midline even when its points all
        // lie on one side of it.
        for (std::size_t j = lo; j < hi; ++j) {
            const auto& pr = overview[reverse ? L - 1 - j : j];
            top = std::max(top, pr.second);
            bottom = std::min(bottom, pr.first);
        }
        const float g = gain * (envelope ? envelope(float(t)) : 1.0f);
        // Screen y grows downwards, so positive values are subtracted from the midline. Scaled
        // values are cut at 1 and -1, which keeps loud columns within 94% of the half height.
        out.push_back({r.x0 + float(t) * W, M - H * std::min(top * g, 1.0f), M - H * std::max(bottom * g, -1.0f)});
    }
    return out;
}

void wave(ImDrawList* p, const Rect& r, std::span<const std::pair<float, float>> overview, bool reverse,
          const std::function<float(float)>& envelope, Rgb colour, float gain) {
    const std::vector<WaveColumn> cols = wave_columns(r, overview, reverse, envelope, gain);
    if (cols.size() < 2) return;
    // The fill takes 89/255 of the colour's own alpha: an alpha of 204 gives 71.
    const ImU32 fill = col(at_alpha(colour, std::uint8_t(std::lround(colour.a * 89.0 / 255.0))));
    // One quad per pair of neighbouring columns, since the whole outline is not convex and
    // AddConvexPolyFilled needs convex shapes.
    for (std::size_t j = 0; j + 1 < cols.size(); ++j) {
        const ImVec2 q[4] = {{cols[j].x, cols[j].top},
                             {cols[j + 1].x, cols[j + 1].top},
                             {cols[j + 1].x, cols[j + 1].bottom},
                             {cols[j].x, cols[j].bottom}};
        p->AddConvexPolyFilled(q, 4, fill);
    }
    if (colour.a == 0) return;
    std::vector<ImVec2> top, bottom;
    top.reserve(cols.size());
    bottom.reserve(cols.size());
    for (const WaveColumn& c : cols) {
        top.emplace_back(c.x, c.top);
        bottom.emplace_back(c.x, c.bottom);
    }
    p->AddPolyline(top.data(), int(top.size()), col(colour), 0, 1.0f);
    p->AddPolyline(bottom.data(), int(bottom.size()), col(colour), 0, 1.0f);
}

void mark(ImDrawList* p, const Rect& r, Rgb colour) {
    const float cx = (r.x0 + r.x1) / 2.0f, cy = (r.y0 + r.y1) / 2.0f;
    const float R = std::min(r.x1 - r.x0, r.y1 - r.y0) / 2.0f;
    const auto at = [&](std::uint8_t a) { return col(at_alpha(colour, std::uint8_t(std::lround(colour.a * a / 255.0)))); };
    p->AddCircle(ImVec2(cx, cy), R - 0.5f, at(89), 48, 1.0f);
    // Offsets are fractions of the radius, so the bolt scales with the rectangle. The seventh
    // point repeats the first to close the outline, because the polyline is drawn without the
    // closed flag.
    const ImVec2 bolt[7] = {{cx + 0.16f * R, cy - 0.78f * R}, {cx - 0.30f * R, cy + 0.06f * R},
                            {cx + 0.02f * R, cy + 0.06f * R}, {cx - 0.16f * R, cy + 0.78f * R},
                            {cx + 0.32f * R, cy - 0.12f * R}, {cx, cy - 0.12f * R},
                            {cx + 0.16f * R, cy - 0.78f * R}};
    p->AddTriangleFilled(bolt[0], bolt[1], bolt[2], at(45));
    if (colour.a != 0) p->AddPolyline(bolt, 7, col(colour), 0, 1.3f);
    const auto square = [&](float x, float y, float h) {
        p->AddRectFilled(ImVec2(cx + x * R - h * R, cy + y * R - h * R), ImVec2(cx + x * R + h * R, cy + y * R + h * R),
                         at(191));
    };
    square(0.46f, -0.30f, 0.09f);
    square(0.58f, -0.02f, 0.06f);
    square(-0.50f, 0.30f, 0.07f);
}

void mark_art(ImDrawList* p, const Rect& r, Rgb colour) {
    // The picture is attempted only after the colour and width tests pass; a false answer from it
    // leads to the vector mark.
    if (colour == pal::kAccent && r.x1 - r.x0 >= 48.0f && marks::paint_picture(p, r, marks::gravlok_picture())) return;
    mark(p, r, colour);
}

}  // namespace panels::gravlok

namespace panels::gravlok {
std::string_view maker_url() noexcept { return KORVANE_MAKER_URL; }
}  // namespace panels::gravlok
