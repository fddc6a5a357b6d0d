/*
 * Draws the panel's emblem and its small captions straight into an ImGui draw list; both functions
 * keep no state.
 */
#include "panels/dravi/panel.h"

namespace panels::dravi {

void mark(ImDrawList* dl, Rgb colour, float x, float y) {
    const ImVec2 dot(x - 7.0f, y);
    dl->AddCircleFilled(dot, 2.0f, theme::packed(colour));
    static constexpr std::array<float, 3> kRadii{5.5f, 10.0f, 14.5f};
    static constexpr std::array<int, 3> kAlpha{255, 183, 112};
    for (std::size_t a = 0; a < kRadii.size(); ++a) {
        std::array<ImVec2, 13> pts{};
        for (int i = 0; i <= 12; ++i) {
            // Thirteen points make twelve segments sweeping from -0.85 to 0.85 radians, centred on
            // the rightward axis.
            const float angle = float(i) * 1.7f / 12.0f - 0.85f;
            pts[std::size_t(i)] = ImVec2(dot.x + kRadii[a] * std::cos(angle), dot.y + kRadii[a] * std::sin(angle));
        }
        dl->AddPolyline(pts.data(), int(pts.size()), theme::packed(premul(colour, kAlpha[a])), 0, 1.4f);
    }
}

Rect label(ImDrawList* dl, unsigned align, std::string_view text, Rgb colour, ImVec2 position) {
    // Each byte is halved into an anchor fraction: 0x102 gives x 1.0 and y 0.5.
    const kit::Anchor anchor{float(align & 0xFFu) * 0.5f, float((align >> 8) & 0xFFu) * 0.5f};
    return widgets::spaced(dl, position, anchor, text, colour, 8.8f, 1.5f);
}

}  // namespace panels::dravi
