/*
 * Draws the well and icon first, lays a transparent toolkit text editor over them, then adds the
 * focus outline and, while there is text, the clear button. The caller's string is edited in
 * place, and a clear counts as a change just like typing.
 */
#include "panels/kit/search.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "panels/kit/button.h"
#include "panels/kit/icon_slot.h"
#include "panels/kit/text.h"

namespace panels::wx {

std::pair<bool, kit::Response> search_field(const kit::Rect& r, std::string_view id, std::string& text,
                                            std::string_view hint) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), theme::packed(theme::kWell), 3.0f);
    kit::inner_border(dl, r, kBorder, 3.0f);
    const float cy = (r.y0 + r.y1) * 0.5f;
    draw_icon(dl, {r.x0 + 5, cy - 8, r.x0 + 21, cy + 8}, kIconSearch, kHintText);

    // The toolkit's text editor in an area from 24 points inside the left edge to 22 inside the right.
    const kit::Rect area{r.x0 + 24, r.y0, r.x1 - 22, r.y1};
    const std::string label = "##" + std::string(id);
    ImGui::PushID(label.c_str());
    // Taken inside the label's id scope so that several search boxes in one window get distinct
    // clear buttons.
    const ImGuiID clear_id = ImGui::GetID("clear");
    ImGui::PopID();
    ImFont* body = theme::font(theme::Style::body);
    ImGui::PushFont(body);
    ImGui::SetWindowFontScale(12.0f / theme::point_size(body));
    // Read after the scale is set, since the padding below centres the text by this height: a 24
    // point box with 12 point text gets 6 points above and below.
    const float font_h = ImGui::GetFontSize();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(theme::packed(kHintText)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, ((r.y1 - r.y0) - font_h) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(area.x0, area.y0));
    ImGui::SetNextItemWidth(area.x1 - area.x0);
    const std::string hint_text(hint);
    bool changed = ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &text);
    kit::Response editor;
    // The item queries refer to the last submitted item, so they run before anything else is
    // submitted.
    editor.id = ImGui::GetItemID();
    editor.rect = area;
    editor.hovered = ImGui::IsItemHovered();
    editor.clicked = ImGui::IsItemClicked();
    editor.focused = ImGui::IsItemActive();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();

    if (editor.focused && ImGui::IsWindowFocused())
        kit::inner_border(dl, r, kit::translucent(theme::kAccent, 0.7f), 3.0f);

    // Tests the text after this frame's edit, so the button appears with the first typed
    // character.
    if (!text.empty()) {
        // The 16 point square stays in the 22 points kept free of the editor: with the right edge
        // at 200, the editor ends at 178 and the square spans 181 to 197.
        const float cx = r.x1 - 11;
        const kit::Rect square{cx - 8, cy - 8, cx + 8, cy + 8};
        const kit::Response clear = kit::interact(clear_id, square, kit::kClick | kit::kFocus);
        draw_icon(dl, {square.x0 + 2, square.y0 + 2, square.x1 - 2, square.y1 - 2}, kIconClose,
                  clear.hovered ? theme::kText : kHintText);
        if (clear.clicked) {
            text.clear();
            changed = true;
            // The editor keeps its own copy of the text while it has the focus: let it go, so it does not
            // write the old text back.
            if (GImGui->ActiveId == editor.id) ImGui::ClearActiveID();
        }
    }
    return {changed, editor};
}

}  // namespace panels::wx
