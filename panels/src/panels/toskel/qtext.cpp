/*
 * Measures and draws the panel's text on ImGui draw lists, as single anchored lines, wrapped
 * paragraphs or lines shortened to fit a box. Every function gets its face from font_for by the
 * requested size, so text is measured with the same font it is drawn with. The faces belong to the
 * theme and nothing is kept here between calls, so the theme must already be applied to the
 * current context. Heights are returned to let callers stack text without knowing where it
 * wrapped.
 */
#include "panels/toskel/qtext.h"

#include <algorithm>
#include <cmath>

#include "panels/kit/text.h"
#include "panels/theme/theme.h"

namespace panels::toskel::qtext {
namespace {

using panels::theme::Style;

// Only the proportional styles; the monospaced family has a single style and is handled apart.
constexpr Style kUiStyles[] = {Style::small, Style::footer, Style::button, Style::body, Style::heading};

}  // namespace

ImFont* font_for(Face face, float size) {
    // Text larger than every style: a face rasterised at its own size, not a smaller one scaled up.
    if (ImFont* large = panels::theme::large_face(face == Face::mono, size)) return large;
    // Both face lookups return null for sizes the styles serve, and only then does the choice
    // below run.
    if (ImFont* small = panels::theme::small_face(face == Face::mono, size)) return small;
    if (face == Face::mono) return panels::theme::font(Style::monospace);
    ImFont* best = nullptr;
    ImFont* largest = nullptr;
    float best_size = 0.0f, largest_size = 0.0f;
    for (Style s : kUiStyles) {
        ImFont* f = panels::theme::font(s);
        if (!f) continue;
        const float pts = panels::theme::point_size(f);
        // Takes the smallest style not below the size, so glyphs are scaled down rather than up:
        // with styles at 10, 12 and 15, size 11 gets 12. The 0.01 absorbs rounding in point_size.
        if (pts >= size - 0.01f && (!best || pts < best_size)) best = f, best_size = pts;
        if (!largest || pts > largest_size) largest = f, largest_size = pts;
    }
    return best ? best : largest;
}

ImVec2 size_of(std::string_view text, float size, Face face) {
    ImFont* f = font_for(face, size);
    // Empty text still has the height of a line, so anchoring and the returned rectangle stay
    // meaningful.
    if (!f || text.empty()) return ImVec2(0.0f, size);
    return f->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size());
}

Rect line(ImDrawList* painter, std::string_view text, float size, Rgb colour, ImVec2 at, Anchor anchor, Face face) {
    const ImVec2 s = size_of(text, size, face);
    float x = at.x, y = at.y;
    // A start anchor needs no shift. Text 40 by 12 centred on (100, 50) is drawn from (80, 44).
    if (anchor.h == quorrel::Align::centre) x -= s.x / 2.0f;
    if (anchor.h == quorrel::Align::end) x -= s.x;
    if (anchor.v == quorrel::Align::centre) y -= s.y / 2.0f;
    if (anchor.v == quorrel::Align::end) y -= s.y;
    if (!text.empty())
        painter->AddText(font_for(face, size), size, ImVec2(x, y), quorrel::col(colour), text.data(),
                         text.data() + text.size());
    return {x, y, x + s.x, y + s.y};
}

float wrapped_height(std::string_view text, float size, float width, float line_height) {
    // Written as a negation so that NaN also becomes 10. paragraph applies the same floor, which
    // keeps the two heights in agreement.
    if (!(width >= 10.0f)) width = 10.0f;
    ImFont* f = font_for(Face::ui, size);
    if (!f || text.empty()) return 0.0f;
    const ImVec2 s = f->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size());
    if (line_height <= 0.0f) return s.y;
    // At size 10, a measured height of 30 is three lines, which a line_height of 14 turns into 42.
    const float lines = std::round(s.y / size);  // the face's own line height is its size
    return lines * line_height;
}

float paragraph(ImDrawList* painter, std::string_view text, float size, Rgb colour, ImVec2 at, float width,
                float line_height) {
    if (!(width >= 10.0f)) width = 10.0f;
    ImFont* f = font_for(Face::ui, size);
    if (!f || text.empty()) return 0.0f;
    if (line_height <= 0.0f) {
        painter->AddText(f, size, at, quorrel::col(colour), text.data(), text.data() + text.size(), width);
        return f->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size()).y;
    }
    // A taller line than the face's own: lay the lines out one by one with the face's own word wrap.
    const float scale = size / f->FontSize;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    float y = at.y;
    while (s < end) {
        const char* stop = f->CalcWordWrapPositionA(scale, s, end, width);
        // When not even one character fits, a step is forced so the loop still ends.
        if (stop == s) ++stop;
        // The wrap position can lie beyond a newline, so the line is cut there.
        const char* nl = std::find(s, stop, '\n');
        if (nl < stop) stop = nl;
        painter->AddText(f, size, ImVec2(at.x, y + (line_height - size) / 2.0f), quorrel::col(colour), s, stop);
        y += line_height;
        s = stop;
        // Drops the spaces at the break and at most one newline; a second newline therefore
        // becomes a blank line.
        while (s < end && (*s == ' ' || *s == '\n')) {
            if (*s++ == '\n') break;
        }
    }
    return y - at.y;
}

void clipped(ImDrawList* painter, std::string_view text, float size, Rgb colour, Rect box, Face face) {
    if (text.empty() || box.x1 <= box.x0) return;
    ImFont* f = font_for(face, size);
    const std::string shown = panels::widgets::shorten(text, box.x1 - box.x0, [&](std::string_view t) {
        return f ? f->CalcTextSizeA(size, 1e9f, 0.0f, t.data(), t.data() + t.size()).x : 0.0f;
    });
    const ImVec2 s = size_of(shown, size, face);
    const float y = (box.y0 + box.y1) / 2.0f - s.y / 2.0f;
    painter->AddText(f, size, ImVec2(box.x0, y), quorrel::col(colour), shown.data(), shown.data() + shown.size());
    // Gets both the full and the shown text, so it can tell whether anything was cut.
    panels::widgets::tooltip_if_hovered(box, text, shown);
}

}  // namespace panels::toskel::qtext
