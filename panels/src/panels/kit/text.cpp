/*
 * Draws and measures text on an ImGui draw list. The plain one-line functions pick a face for the
 * size and hand over to one helper, which measures the text, shifts it by the anchor, draws it and
 * answers its rectangle. Letter-spaced text is instead placed one character at a time, and its
 * width is summed in the same way. Shortening sees the text only through a width function passed
 * in, so it must measure with the face and size that the row is later drawn with. Nothing here
 * keeps state between calls.
 */
#include "panels/kit/text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace panels {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The baked face closest above a size (the least scaled up), so small text stays crisp; text larger than every
// style comes from a face rasterised at its own size.
ImFont* face(bool mono, float size) {
    if (ImFont* large = theme::large_face(mono, size)) return large;
    if (ImFont* small = theme::small_face(mono, size)) return small;
    if (mono) return theme::font(theme::Style::monospace);
    ImFont* best = nullptr;
    float best_size = 0.0f;
    for (theme::Style s : {theme::Style::small, theme::Style::button, theme::Style::body, theme::Style::heading}) {
        ImFont* f = theme::font(s);
        const float pt = theme::point_size(f);
        // While the best face is below the size, a larger one replaces it; once it reaches the
        // size, only a smaller one that still reaches it does. For size 12 and faces of 10, 14 and
        // 13 points in turn, the choice goes 10, 14, 13. When all are below the size the largest
        // wins, whatever the order of the styles.
        if (!best || (best_size < size && pt > best_size) || (pt >= size && pt < best_size)) {
            best = f;
            best_size = pt;
        }
    }
    return best;
}

ImVec2 measure(ImFont* f, float size, std::string_view s) {
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

ImVec2 placed(ImVec2 point, kit::Anchor anchor, ImVec2 extent) {
    // The anchor is the fraction of the extent that lies left of and above the point: anchor (1,
    // 0.5) with a 40 x 10 extent at (100, 50) starts at (60, 45).
    return ImVec2(point.x - anchor.x * extent.x, point.y - anchor.y * extent.y);
}

kit::Rect line(ImDrawList* dl, ImFont* f, ImVec2 point, kit::Anchor anchor, std::string_view s, theme::Rgb colour,
               float size, float embolden = 0.0f) {
    const ImVec2 extent(measure(f, size, s).x, size);
    const ImVec2 at = placed(point, anchor, extent);
    if (!s.empty()) {
        dl->AddText(f, size, at, theme::packed(colour), s.data(), s.data() + s.size());
        // A heavier weight: the regular face drawn again a fraction of a point to the right.
        if (embolden > 0.0f)
            dl->AddText(f, size, ImVec2(at.x + embolden, at.y), theme::packed(colour), s.data(), s.data() + s.size());
    }
    // Widened by the offset of the second copy, so the rectangle covers both.
    return {at.x, at.y, at.x + extent.x + embolden, at.y + extent.y};
}

// Code points of a UTF-8 text as their byte spans.
template <class F>
void each_char(std::string_view s, F&& f) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        // At least one byte is consumed, as a length of 0 would keep the loop from ending.
        const int len = n > 0 ? n : 1;
        f(std::string_view(p, std::size_t(len)));
        p += len;
    }
}

}  // namespace

namespace widgets {

Rect text(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size) {
    return line(dl, face(false, size), point, anchor, s, colour, size);
}

Rect num(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size) {
    return line(dl, face(true, size), point, anchor, s, colour, size);
}

namespace {

float spaced_width(std::string_view s, float size, float spacing) {
    ImFont* f = face(false, size);
    float w = 0.0f;
    int n = 0;
    each_char(s, [&](std::string_view ch) {
        w += measure(f, size, ch).x;
        ++n;
    });
    // Spacing lies only between characters: three letters at 0.9 add 1.8, not 2.7.
    return n > 0 ? w + spacing * float(n - 1) : 0.0f;
}

}  // namespace

float caps_width(std::string_view s) { return spaced_width(s, kCapsSize, kCapsSpacing); }

Rect spaced(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size,
            float spacing) {
    ImFont* f = face(false, size);
    const ImVec2 extent(spaced_width(s, size, spacing), size);
    const ImVec2 at = placed(point, anchor, extent);
    float x = at.x;
    each_char(s, [&](std::string_view ch) {
        dl->AddText(f, size, ImVec2(x, at.y), theme::packed(colour), ch.data(), ch.data() + ch.size());
        // The same advance as in spaced_width. The two must stay alike, or the text no longer
        // fills the rectangle it was anchored by.
        x += measure(f, size, ch).x + spacing;
    });
    return {at.x, at.y, at.x + extent.x, at.y + extent.y};
}

Rect caps(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour) {
    return spaced(dl, point, anchor, s, colour, kCapsSize, kCapsSpacing);
}

float num_width(std::string_view s, float size) { return measure(face(true, size), size, s).x; }

Rect caps_fit(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float width) {
    const float full = caps_width(s);
    // The test for a zero width also keeps the division below from dividing by 0.
    if (full <= width || full <= 0.0f) return caps(dl, point, anchor, s, colour);
    // A label 100 wide in a room of 90 gets k = 0.9, so 8.55 points. In a room of 50 the floor of
    // 7 / 9.5, about 0.74, wins, and the label stays wider than its room.
    const float k = std::max(std::max(width, 1.0f) / full, 7.0f / kCapsSize);
    return spaced(dl, point, anchor, s, colour, kCapsSize * k, kCapsSpacing * k);
}

std::string shorten(std::string_view s, float width, const std::function<float(std::string_view)>& width_of) {
    if (s.empty() || width_of(s) <= width) return std::string(s);
    const auto fits = [&](std::string_view start) {
        std::string trial(start);
        trial += kEllipsis;
        return width_of(trial) <= width;
    };
    // Word boundaries: the end of each word, before the space that follows it.
    std::size_t best = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Only the first space after a word counts, so a run of spaces is measured once. The end
        // of the last word is not tried, since the whole text is already known not to fit.
        if (s[i] != ' ' || s[i - 1] == ' ') continue;
        std::size_t end = i;
        while (end > 0 && (s[end - 1] == ',' || s[end - 1] == ';' || s[end - 1] == ':')) --end;
        if (end == 0) continue;
        // Later starts are longer, so the search ends at the first that does not fit. "Lead, warm
        // pad" tries "Lead", then "Lead, warm".
        if (!fits(s.substr(0, end))) break;
        best = end;
    }
    if (best > 0) return std::string(s.substr(0, best)) + std::string(kEllipsis);
    // Not one whole word fits: the first word's longest start that does, cut between characters.
    std::size_t keep = 0, at = 0;
    bool fitting = true;
    each_char(s, [&](std::string_view ch) {
        at += ch.size();
        // each_char cannot be stopped early, so after the first failure the remaining characters
        // are passed over without measuring.
        if (!fitting) return;
        fitting = fits(s.substr(0, at));
        if (fitting) keep = at;
    });
    // With keep still 0 this is the ellipsis alone.
    return std::string(s.substr(0, keep)) + std::string(kEllipsis);
}

void tooltip_if_hovered(const Rect& r, std::string_view whole, std::string_view shown) {
    if (whole == shown || !ImGui::GetCurrentContext()) return;
    // The last argument tests the rectangle as given, without cutting it to the current clip
    // rectangle.
    if (ImGui::IsMouseHoveringRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), false)) {
        const std::string text(whole);
        // Passed through "%s" so that a percent sign in the text is not read as a format.
        ImGui::SetTooltip("%s", text.c_str());
    }
}

std::string clipped(std::string_view s, float width, float size) {
    ImFont* f = face(false, size);
    width = std::max(width, 1.0f);
    return shorten(s, width, [&](std::string_view t) { return measure(f, size, t).x; });
}

void text_clipped(ImDrawList* dl, const Rect& r, std::string_view s, theme::Rgb colour, float size) {
    const std::string shown = clipped(s, r.x1 - r.x0, size);
    line(dl, face(false, size), ImVec2(r.x0, (r.y0 + r.y1) * 0.5f), widgets::kLeftCentre, shown, colour, size);
    // The whole row reacts to the pointer, not just the drawn letters.
    tooltip_if_hovered(r, s, shown);
}

}  // namespace widgets

namespace wx {

Rect text_w(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size,
            float weight) {
    // The offset grows with weight and size: weight 600 at size 20 gives 200 / 400 x 0.06 x 20 =
    // 0.6. Weights up to 400 give 0 and a single drawing.
    const float embolden = weight > 400.0f ? (weight - 400.0f) / 400.0f * 0.06f * size : 0.0f;
    return line(dl, face(false, size), point, anchor, s, colour, size, embolden);
}

float text_width(std::string_view s, float size) { return measure(face(false, size), size, s).x; }

float paragraph(ImDrawList* dl, ImVec2 point, std::string_view s, theme::Rgb colour, float width, float size) {
    ImFont* f = face(false, size);
    const float wrap = std::max(width, 10.0f);
    const float line_height = 1.42f * size;
    // The wrap function takes a scale relative to the face's own size, not a size in points.
    const float scale = size / f->FontSize;
    int lines = 0;
    auto draw = [&](const char* from, const char* to) {
        if (to > from)
            dl->AddText(f, size, ImVec2(point.x, point.y + line_height * float(lines)), theme::packed(colour), from, to);
        // Counted even when nothing is drawn, so blank lines take up height.
        ++lines;
    };
    std::size_t start = 0;
    // A start equal to the size is still a line: "a\n" gives two lines, the second blank. An empty
    // text gives none and a height of 0.
    while (start <= s.size() && !s.empty()) {
        // Hard line breaks first, then each line wrapped at word boundaries.
        const std::size_t nl = std::min(s.find('\n', start), s.size());
        const char* p = s.data() + start;
        const char* end = s.data() + nl;
        if (p == end) draw(p, p);
        while (p < end) {
            const char* cut = f->CalcWordWrapPositionA(scale, p, end, wrap);
            if (cut <= p) cut = p + std::max(1, ImTextCountUtf8BytesFromChar(p, end));  // one glyph wider than the line
            // Spaces at the wrap are left out of the drawn line, and those after the cut are
            // skipped, so the next line starts with a word.
            const char* stop = cut;
            while (stop > p && stop[-1] == ' ') --stop;
            draw(p, stop);
            p = cut;
            while (p < end && *p == ' ') ++p;
        }
        start = nl + 1;
    }
    return line_height * float(lines);
}

}  // namespace wx
}  // namespace panels
