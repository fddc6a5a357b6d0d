/*
 * Draws the instrument's title mark and its letter-spaced labels on the caller's draw list,
 * keeping nothing between calls.
 */
#include "panels/pruv/panel.h"

#include <numbers>

namespace panels::pruv {

void mark(ImDrawList* dl, Rgb colour, ImVec2 centre) {
    const float cx = centre.x, cy = centre.y;
    if (colour.a > 0) {
        std::array<ImVec2, 25> pts{};
        for (int i = 0; i < 25; ++i) {
            const float t = float(i) / 24.0f;
            // The quarter of the line, 0 to 3; the last point has t = 1 and would otherwise give
            // 4. Each quarter moves 1.2 right and 0.8 up from the one before.
            const int k = std::min(int(std::floor(4.0f * t)), 3);
            pts[std::size_t(i)] = ImVec2(cx - 11.0f + 22.0f * t + 1.2f * float(k),
                                         cy + 5.0f * std::sin(-2.4f * std::numbers::pi_v<float> * t) -
                                             0.8f * (float(k) - 1.5f));
        }
        // Four strokes of at most seven points: the line breaks where each cut moves it.
        for (int from = 0; from < 25; from += 7) {
            // Strokes start at 0, 7, 14 and 21, so the last has four points.
            const int count = std::min(7, 25 - from);
            dl->AddPolyline(&pts[std::size_t(from)], count, theme::packed(colour), 0, 1.6f);
        }
    }
    // Built from full alpha and outside the check above, so the cut marks appear even when the
    // colour is fully transparent.
    const Rgb faint = theme::alpha(Rgb{colour.r, colour.g, colour.b, 255}, (114.0f + 0.5f) / 255.0f);
    for (float dx : {-4.9f, 1.8f, 8.5f})
        dl->AddLine(ImVec2(cx + dx, cy - 8.0f), ImVec2(cx + dx, cy + 8.0f), theme::packed(faint), 1.0f);
}

Rect label(ImDrawList* dl, ImVec2 position, kit::Anchor anchor, std::string_view text, Rgb colour) {
    return widgets::spaced(dl, position, anchor, text, colour, 8.8f, 1.5f);
}

}  // namespace panels::pruv
