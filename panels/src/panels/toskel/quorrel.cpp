/*
 * Paints each primitive at once into the draw list it is given, in coordinates the caller has
 * already worked out. Colours are scaled with premultiplied alpha first, and `col` undoes the
 * premultiplication just before ImGui gets them. Curves, echoes, the vector mark and the knob's
 * arcs all end in `stroke`, which drops what cannot show. Captions are measured and painted by two
 * loops that must use the same advances, or the anchors drift from the glyphs.
 */
#include "panels/toskel/quorrel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <imgui_internal.h>

#include "panels/kit/marks.h"
#include "panels/toskel/qtext.h"

namespace panels::toskel::quorrel {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kLabelSize = 8.8f;
constexpr float kLabelSpacing = 1.6f;

// round() of the look: halves away from zero.
float round_away(float v) noexcept { return std::round(v); }

void stroke(ImDrawList* painter, std::span<const ImVec2> points, Rgb colour, float width, bool closed = false) {
    // The negated comparison also turns away a NaN width, which `width <= 0` would let through.
    if (points.size() < 2 || !(width > 0.0f) || colour.a == 0) return;
    painter->AddPolyline(points.data(), int(points.size()), col(colour), closed ? ImDrawFlags_Closed : 0, width);
}

}  // namespace

Rgb straight(Rgb c) noexcept {
    if (c.a == 0) return {0, 0, 0, 0};
    if (c.a == 255) return c;
    // Adding half the alpha rounds the integer division to nearest: channel 50 at alpha 81 gives
    // (12750 + 40) / 81 = 157. The cap at 255 catches a channel larger than its alpha, which would
    // otherwise wrap in the byte. Alpha 0 has returned above, so nothing divides by zero.
    const auto un = [&](std::uint8_t v) { return std::uint8_t(std::min(255, (int(v) * 255 + c.a / 2) / c.a)); };
    return {un(c.r), un(c.g), un(c.b), c.a};
}

ImU32 col(Rgb c) noexcept { return c.a == 0 ? 0u : panels::theme::packed(straight(c)); }

Rgb with_alpha(Rgb c, std::uint8_t alpha) noexcept {
    // The same rounding as the opacity form, from a whole alpha (no float round trip that could lose one).
    if (alpha == 0) return {0, 0, 0, 0};
    if (alpha == 255) return {c.r, c.g, c.b, 255};
    const auto mul = [&](std::uint8_t v) {
        // Integer form of round(v x alpha / 255) without a division. For v 156 and alpha 25, t is
        // 3900 + 128 = 4028, then (4028 + 15) >> 8 = 15, as 3900 / 255 = 15.3 rounds.
        const unsigned t = unsigned(v) * alpha + 128;
        return std::uint8_t((t + (t >> 8)) >> 8);
    };
    return {mul(c.r), mul(c.g), mul(c.b), alpha};
}

Rgb a(Rgb c, float opacity) noexcept { return panels::theme::alpha(c, opacity); }

// 10.3 becomes 10.5, so a 1-point line spans 10 to 11 instead of smearing over two rows.
float snap(float v) noexcept { return round_away(v) + 0.5f; }

void hline(ImDrawList* painter, float x_from, float x_to, float y) {
    const float yy = snap(y);
    painter->AddLine(ImVec2(x_from, yy), ImVec2(x_to, yy), col(kHairline), 1.0f);
}

void vline(ImDrawList* painter, float x, float y_from, float y_to) {
    const float xx = snap(x);
    painter->AddLine(ImVec2(xx, y_from), ImVec2(xx, y_to), col(kHairline), 1.0f);
}

ImVec2 label_size(std::string_view text) {
    ImFont* f = qtext::font_for(qtext::Face::ui, kLabelSize);
    // An empty text must leave here: with no glyphs the spacing term below would make the width
    // -1.6. It still has the caption's height, so anchoring works the same.
    if (!f || text.empty()) return ImVec2(0.0f, kLabelSize);
    // Glyph advances are stored at the face's rasterised size, so they are scaled down or up to
    // the caption's.
    const float scale = kLabelSize / f->FontSize;
    float w = 0.0f;
    int glyphs = 0;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        unsigned int c = 0;
        s += ImTextCharFromUtf8(&c, s, end);
        w += f->GetCharAdvance(ImWchar(c)) * scale;
        ++glyphs;
    }
    // Spacing counts only between letters: five glyphs add 4 x 1.6 = 6.4 points.
    return ImVec2(w + kLabelSpacing * float(glyphs - 1), kLabelSize);
}

Rect label(ImDrawList* painter, Anchor anchor, std::string_view text, Rgb colour, ImVec2 at) {
    const ImVec2 size = label_size(text);
    float x = at.x, y = at.y;
    if (anchor.h == Align::centre) x -= size.x / 2.0f;
    if (anchor.h == Align::end) x -= size.x;
    if (anchor.v == Align::centre) y -= size.y / 2.0f;
    if (anchor.v == Align::end) y -= size.y;
    if (!text.empty()) {
        ImFont* f = qtext::font_for(qtext::Face::ui, kLabelSize);
        const float scale = kLabelSize / f->FontSize;
        const ImU32 tint = col(colour);
        float pen = x;
        const char* s = text.data();
        const char* end = s + text.size();
        while (s < end) {
            unsigned int c = 0;
            const char* glyph = s;
            s += ImTextCharFromUtf8(&c, s, end);
            // One glyph per call, because ImGui's text call has no letter spacing. The range from
            // `glyph` to `s` is exactly the bytes of the character just decoded.
            painter->AddText(f, kLabelSize, ImVec2(pen, y), tint, glyph, s);
            pen += f->GetCharAdvance(ImWchar(c)) * scale + kLabelSpacing;
        }
    }
    return {x, y, x + size.x, y + size.y};
}

Rect section(ImDrawList* painter, Rect rect, std::string_view title) {
    if (!title.empty()) label(painter, {Align::start, Align::centre}, title, kHeading, ImVec2(rect.x0, rect.y0 + 6.0f));
    return {rect.x0, rect.y0 + 22.0f, rect.x1, rect.y1};
}

void progress(ImDrawList* painter, Rect r, Rgb colour, float fraction) {
    const float y = round_away((r.y0 + r.y1) / 2.0f) + 0.5f;
    painter->AddLine(ImVec2(r.x0, y), ImVec2(r.x1, y), col(kTrack), 1.0f);
    // This has to come before the clamp, which passes a NaN on into the end position.
    if (std::isnan(fraction)) return;
    const float end = r.x0 + std::clamp(fraction, 0.0f, 1.0f) * (r.x1 - r.x0);
    // On a track 200 points wide, a fraction of 0.002 ends 0.4 points in and shows no fill or dot.
    if (!(end > r.x0 + 0.5f)) return;
    painter->AddLine(ImVec2(r.x0, y), ImVec2(end, y), col(colour), 1.5f);
    painter->AddCircleFilled(ImVec2(end, y), 4.5f, col(with_alpha(colour, 30)), 16);
    painter->AddCircleFilled(ImVec2(end, y), 1.8f, col(colour), 10);
}

void glow_line(ImDrawList* painter, std::span<const ImVec2> points, Rgb colour, float w) {
    if (points.size() < 2) return;
    // Widest and faintest first, so the solid core lands on top of its own glow. A width of 1.5
    // gives strokes of 7.5, 3.6 and 1.5.
    stroke(painter, points, with_alpha(colour, 11), 5.0f * w);
    stroke(painter, points, with_alpha(colour, 25), 2.4f * w);
    stroke(painter, points, colour, w);
}

void ghost_echo(ImDrawList* painter, std::span<const ImVec2> points, Rgb colour, int n, float offset) {
    if (points.size() < 2) return;
    std::vector<ImVec2> moved(points.size());
    // The opacity falls fast: echo 1 has alpha 33, echo 2 has 8, echo 3 has 3. From echo 6 on it
    // truncates to 0 and `stroke` skips it, so a larger `n` adds work but nothing visible.
    for (int k = n; k >= 1; --k) {
        const float dy = float(k) * offset;
        for (std::size_t i = 0; i < points.size(); ++i) moved[i] = ImVec2(points[i].x, points[i].y - dy);
        stroke(painter, moved, a(colour, 0.13f / float(k * k)), 1.0f);
    }
}

void vector_mark(ImDrawList* painter, Rect sq) {
    const ImVec2 c((sq.x0 + sq.x1) / 2.0f, (sq.y0 + sq.y1) / 2.0f);
    // The half point keeps the outer edge of the 1-point ring inside the square.
    const float r = (sq.x1 - sq.x0) / 2.0f - 0.5f;
    painter->AddCircle(c, r, col(kMarkCircle), 48, 1.0f);
    ImVec2 wave[29], ghost[29];
    for (int i = 0; i <= 28; ++i) {
        const float t = float(i) / 28.0f;
        const float x = c.x - 0.62f * r + 1.24f * r * t;
        // The power term fades the wave to nothing at the right end, and min(6t, 1) ramps it up
        // over the first sixth. The sine makes three half waves, the first one upwards because y
        // grows downwards. t never passes 1, so the power's base is never negative.
        const float y = c.y + 1.5f + 0.48f * r * std::pow(1.0f - t, 0.7f) * std::min(6.0f * t, 1.0f) *
                                         std::sin(-3.0f * kPi * t);
        wave[i] = ImVec2(x, y);
        ghost[i] = ImVec2(x, y - 3.0f);
    }
    stroke(painter, ghost, kMarkGhost, 1.0f);
    stroke(painter, wave, kAccent, 1.3f);
}

void mark(ImDrawList* painter, Rect sq) {
    if (!marks::paint_picture(painter, sq, marks::quorrel_picture())) vector_mark(painter, sq);
}

void knob_draw(ImDrawList* painter, bool active, bool dim, ImVec2 c, float size, float value, float origin) {
    // The ring runs 2 points inside the square; the active dot, 3.2 in radius, can reach 1.2
    // points past the edge.
    const float r = size / 2.0f - 2.0f;
    // With y growing downwards, 0 lies at 135 degrees (lower left), 0.5 at 270 (top) and 1 at 405
    // (lower right).
    const auto angle = [](float u) { return 3.0f * kPi / 4.0f + u * 3.0f * kPi / 2.0f; };
    const auto on_circle = [&](float ang) { return ImVec2(c.x + r * std::cos(ang), c.y + r * std::sin(ang)); };

    ImVec2 track[60];
    for (int i = 0; i < 60; ++i) track[i] = on_circle(angle(0.0f) + (angle(1.0f) - angle(0.0f)) * float(i) / 59.0f);
    stroke(painter, track, active ? kTrack : kIdleTrack, 1.0f);

    const Rgb arc_colour = dim ? kDimText : kAccent;
    // min and max pass over a NaN, as the look's arithmetic wants.
    const auto fmin = [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::min(x, y); };
    const auto fmax = [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::max(x, y); };
    // Sorting the two ends lets the arc grow either way from the origin: value 0.25 with origin
    // 0.5 fills 0.25 to 0.5. A NaN on one side collapses the arc onto the other end.
    const float lo = std::clamp(fmin(value, origin), 0.0f, 1.0f);
    const float hi = std::clamp(fmax(value, origin), 0.0f, 1.0f);
    const float span = angle(hi) - angle(lo);
    // Under about 0.3 % of the travel no arc is drawn. If both ends are NaN the span is NaN too,
    // and the comparison fails.
    if (span > 0.015f) {
        // Steps of at most 0.08 radians keep the curve smooth at a cost that follows its length:
        // half the travel, 2.356 radians, takes 30 segments and 31 points.
        const int n = std::max(int(std::ceil(span / 0.08f)), 2);
        std::vector<ImVec2> arc(std::size_t(n) + 1);
        for (int i = 0; i <= n; ++i) arc[std::size_t(i)] = on_circle(angle(lo) + span * float(i) / float(n));
        stroke(painter, arc, with_alpha(arc_colour, 17), 4.0f);
        stroke(painter, arc, arc_colour, 1.5f);
    }

    const float at = angle(std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f));
    // An offset from the centre, not a point, so the tick below can reuse it at 18 % and 62 % of
    // the radius.
    const ImVec2 d(r * std::cos(at), r * std::sin(at));
    if (active) painter->AddCircleFilled(ImVec2(c.x + d.x, c.y + d.y), 3.2f, IM_COL32_WHITE, 12);
    else painter->AddCircleFilled(ImVec2(c.x + d.x, c.y + d.y), 2.4f, col(arc_colour), 12);
    painter->AddLine(ImVec2(c.x + 0.18f * d.x, c.y + 0.18f * d.y), ImVec2(c.x + 0.62f * d.x, c.y + 0.62f * d.y),
                     col(active ? kTick : kDimText), 1.0f);
}

}  // namespace panels::toskel::quorrel
