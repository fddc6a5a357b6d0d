/*
 * Draws buttons and segmented switches whose colours follow the interaction result of the same
 * frame. A control first registers its rectangle through `area`, then paints from the response and
 * hands the outcome to the caller. The selected segment is the caller's to keep: `seg` only
 * reports a choice, and shows it once the caller passes it back.
 */
#include "panels/toskel/quorrel_controls.h"

#include <cmath>
#include <string>

#include <imgui.h>

#include "panels/toskel/qtext.h"

namespace panels::toskel::quorrel {
namespace {

// All three colours are premultiplied; a fill with alpha 0 means no fill is painted.
struct BtnStyle {
    Rgb fill, border, text;
};

// Disabled wins over highlighted, and highlighted over hot, so a disabled main action looks like
// any other disabled button.
BtnStyle btn_style(bool enabled, bool highlighted, bool hot) {
    if (!enabled) return {{0, 0, 0, 0}, kHairline, kDim};
    if (highlighted) return hot ? BtnStyle{with_alpha(kAccent, 25), with_alpha(kAccent, 216), kAccent}
                                : BtnStyle{with_alpha(kAccent, 10), with_alpha(kAccent, 140), kAccent};
    // The hot fill is a faint near-white: {6, 6, 7, 7} reaches the painter as 219, 219, 255 at
    // alpha 7.
    return hot ? BtnStyle{{6, 6, 7, 7}, kRuleHover, kText} : BtnStyle{{0, 0, 0, 0}, kHairline, kSecondary};
}

Response btn_with(Rect r, ImGuiID id, std::string_view label, bool highlighted, bool enabled) {
    // Has to run before the style is chosen, since hover and hold pick the colours.
    const Response res = area(r, id, enabled);
    const BtnStyle s = btn_style(enabled, highlighted, res.hovered || res.held);
    ImDrawList* p = ImGui::GetWindowDrawList();
    if (s.fill.a) p->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(s.fill), 2.0f);
    // The half-point inset puts the 1-point border on whole pixels when the rectangle has whole
    // coordinates.
    p->AddRect(ImVec2(r.x0 + 0.5f, r.y0 + 0.5f), ImVec2(r.x1 - 0.5f, r.y1 - 0.5f), col(s.border), 2.0f, 0, 1.0f);
    qtext::line(p, label, highlighted ? 11.5f : 10.5f, s.text, ImVec2((r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f),
                {Align::centre, Align::centre});
    return res;
}

}  // namespace

std::uint32_t id_of(std::string_view text) { return kit::id_of({text}); }

std::uint32_t id_of(std::string_view text, std::uint32_t index) { return kit::id_with(id_of(text), int(index)); }

Response area(Rect r, std::uint32_t id, bool clickable) { return kit::interact(id, r, clickable ? kit::kClick : kit::kHover); }

void hover_text(std::string_view text) {
    // ImGui answers for the last item submitted, so call this right after the control, before any
    // other item.
    if (text.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    // The wrap position is measured in the tooltip window, so the cursor's offset is added to
    // leave a full 320 points of text.
    ImGui::PushTextWrapPos(320.0f + ImGui::GetCursorPosX());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

Response btn(Rect r, std::string_view id, std::string_view label, bool highlighted, bool enabled) {
    return btn_with(r, id_of(id), label, highlighted, enabled);
}

Response btn(Rect r, std::string_view id, std::uint32_t index, std::string_view label, bool highlighted,
             bool enabled) {
    return btn_with(r, id_of(id, index), label, highlighted, enabled);
}

std::optional<std::size_t> seg(Rect r, std::string_view id, std::span<const std::string_view> options,
                               std::size_t selected, bool enabled) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    // At least 1, so an empty option list does not divide by zero; it draws the base line alone
    // and answers nothing.
    const std::size_t n = std::max<std::size_t>(options.size(), 1);
    const float w = (r.x1 - r.x0) / float(n);
    const float base = std::round(r.y1 - 1.0f) + 0.5f;
    p->AddLine(ImVec2(r.x0, base), ImVec2(r.x1, base), col(kHairline), 1.0f);
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Both edges come from the index instead of a running sum, so neighbours share an edge.
        // With three options over 300 points, segment 1 runs from 100 to 200.
        const Rect s{r.x0 + float(i) * w, r.y0, r.x0 + float(i + 1) * w, r.y1};
        const Response res = area(s, id_of(id, std::uint32_t(i)), enabled);
        const Rgb colour = !enabled ? kDim : i == selected ? kText : res.hovered ? kSecondary : kFaint;
        qtext::line(p, options[i], 11.0f, colour, ImVec2((s.x0 + s.x1) / 2.0f, (s.y0 + s.y1) / 2.0f - 1.0f),
                    {Align::centre, Align::centre});
        if (i == selected && enabled)
            p->AddLine(ImVec2(s.x0 + 6.0f, s.y1 - 1.0f), ImVec2(s.x1 - 6.0f, s.y1 - 1.0f), col(kAccent), 1.0f);
        // A click on the segment already selected is dropped, so callers can act on any answer as
        // a real change.
        if (res.clicked && enabled && i != selected) chosen = i;
    }
    return chosen;
}

}  // namespace panels::toskel::quorrel
