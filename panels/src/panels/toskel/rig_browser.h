// The amp panel's rig browser: a row to save the present rig under a name, and a scrolling list of the user's
// saved rigs and the starting rigs, each loading its rig when clicked. Templates over the PanelHost concept.
// Depends on the panel's shared parts.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/text.h"
#include "panels/toskel/panel_common.h"

namespace panels::toskel {

namespace browser {
// Distance from one row's top to the next. It is 4 points more than kRowHeight, so neighbouring
// rows keep a gap that belongs to neither box.
inline constexpr float kRowPitch = 38.0f;
inline constexpr float kRowHeight = 34.0f;
inline constexpr float kListTop = 38.0f;  // below the browser's top

// Height of the list's content for n rows of which `user` are saved rigs.
inline float content_height(std::size_t n, std::size_t user) {
    // An empty list still counts as one row. The 48 covers the two 24-point captions drawn by
    // tq_rigs, and the 26 its line for no saved rigs. With 2 saved and 3 starting rigs the result
    // is 5 x 38 + 48 = 238, exactly the last row's bottom: the 4 points added between the groups
    // equal the 4 unused under that row. Change these numbers together with the steps of y in
    // tq_rigs.
    return float(std::max<std::size_t>(n, 1)) * kRowPitch + 48.0f + (user == 0 ? 26.0f : 0.0f);
}

// One visible row; answers whether it was clicked.
inline bool row(const RigRow& r, std::uint32_t index, Rect box, bool selected) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    // The hit test comes before the drawing because the hover fill depends on its answer. The
    // index is the row's place in the whole list, so two rows with the same name still get
    // different ids.
    const quorrel::Response res = quorrel::area(box, quorrel::id_of("tq_rig", index), true);
    if (selected)
        p->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), quorrel::col(quorrel::with_alpha(pal::kAccent, 8)), 2.0f);
    else if (res.hovered)
        p->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), quorrel::col(quorrel::with_alpha(pal::kText, 6)), 2.0f);
    if (selected)
        p->AddLine(ImVec2(box.x0 + 0.5f, box.y0 + 6.0f), ImVec2(box.x0 + 0.5f, box.y0 + 28.0f), quorrel::col(pal::kAccent), 1.0f);
    const float mid = (box.y0 + box.y1) / 2.0f;
    float edge = box.x1 - 8.0f;
    // The right side is laid out from the edge inward: score, MATCH, instrument. `edge` is where
    // the next item must end; without a score it stays 8 points inside the box.
    if (r.score) {
        const Rect score = qtext::line(p, fmt::format("{:.0f}", *r.score), 11.5f, pal::kSecondary,
                                       ImVec2(box.x1 - 8.0f, mid), {quorrel::Align::end, quorrel::Align::centre},
                                       qtext::Face::mono);
        const Rect match = quorrel::label(p, {quorrel::Align::end, quorrel::Align::centre}, "MATCH", pal::kHeading,
                                          ImVec2(score.x0 - 6.0f, mid));
        edge = match.x0 - 10.0f;
    }
    std::string caps = r.instrument;
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes of UTF-8 text above 127 can be where char is signed.
    std::transform(caps.begin(), caps.end(), caps.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const Rect inst = quorrel::label(p, {quorrel::Align::end, quorrel::Align::centre}, caps, pal::kFaint, ImVec2(edge, mid));
    // Both text lines stop 10 points before the leftmost label, so a long name is cut instead of
    // running under it. Without an instrument there is no label to stop at, and `edge` is used.
    const float text_right = (caps.empty() ? edge : inst.x0) - 10.0f;
    qtext::clipped(p, r.name, 12.0f, selected ? pal::kAccent : pal::kText, {box.x0 + 12.0f, box.y0, text_right, box.y0 + 19.0f});
    qtext::clipped(p, r.detail, 10.0f, pal::kFaint, {box.x0 + 12.0f, box.y0 + 16.0f, text_right, box.y0 + 34.0f});
    quorrel::hover_text("Click to load this rig into the device. One undo step.");
    return res.clicked;
}
}  // namespace browser

// [main thread, inside a frame] The rig browser in `rect`: the save row on top, the rig list below it.
template <host::PanelHost H>
void tq_rigs(H& host, Rect rect, std::string_view track, ToskelUi& state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float left = rect.x0, top = rect.y0, right = rect.x1, bottom = rect.y1;
    const float S = right - 56.0f;  // the Save button's left edge

    // The capture button takes 80 points to the left of Save and exists only while a part painter
    // is active.
    if (state.painter_active) {
        if (quorrel::btn({S - 86.0f, top, S - 6.0f, top + 22.0f}, "tq_nam", "Load .nam\u2026", false, true).clicked)
            open_nam_dialog(host, state);
        quorrel::hover_text("Load a NAM capture (.nam: an amp, pedal or full rig from Neural Amp Modeler). It plays in "
                            "place of Toskel's amp, with the tone knobs and cabinet around it. One undo step.");
    }
    // The right end of the name field and its underline. With right = 400, S is 344: the field
    // ends at 326 without the capture button, and at 246 with it, 12 points before the button's
    // left edge at 258.
    const float E = state.painter_active ? S - 98.0f : S - 18.0f;
    {
        ImGui::SetCursorScreenPos(ImVec2(left, top));
        ImGui::PushFont(qtext::font_for(qtext::Face::ui, 11.5f));
        // The font must be pushed first, since GetFontSize reads the current one. Half the
        // remaining height above and below the text makes the field 22 points high, so its bottom
        // meets the underline.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, (22.0f - ImGui::GetFontSize()) / 2.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, quorrel::col(pal::kText));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, quorrel::col(pal::kFaint));
        // The width is held at 10 or more because ImGui gives zero and negative widths meanings of
        // their own.
        ImGui::SetNextItemWidth(std::max(E - left, 10.0f));
        const std::string hint = "Save as: " + state.derived.name;
        ImGui::InputTextWithHint("##tq_save_name", hint.c_str(), &state.save_name);
        // The counts must match the five colours and two style variables pushed above, or the
        // styles leak into whatever is drawn next.
        ImGui::PopStyleColor(5);
        ImGui::PopStyleVar(2);
        ImGui::PopFont();
    }
    quorrel::hline(p, left, E, top + 22.0f);
    if (quorrel::btn({S, top, right, top + 22.0f}, kSaveKey, "Save", false, true).clicked) {
        // A field of blanks counts as empty and falls back to the current rig's name, the same one
        // the hint offers.
        std::string name(core::trim_ascii(state.save_name));
        if (name.empty()) name = state.derived.name;
        host.request(kSaveKey, "toskel_save", nlohmann::json{{"track", track}, {"name", name}});
    }
    quorrel::hover_text("Keep this rig, with its knob settings, for any project. Saving under an existing name "
                        "replaces it. The record's audio stays with this project.");

    const float V0 = top + browser::kListTop;
    // An absent list means it is not loaded yet, while an empty one goes on and draws both
    // captions. The save row is already drawn, so saving works in the meantime.
    if (!state.rigs) {
        qtext::line(p, "Reading rigs\u2026", 11.0f, pal::kFaint, ImVec2((left + right) / 2.0f, (V0 + bottom) / 2.0f),
                    {quorrel::Align::centre, quorrel::Align::centre});
        return;
    }
    const std::vector<RigRow>& rows = *state.rigs;
    const std::size_t users = std::size_t(std::count_if(rows.begin(), rows.end(), [](const RigRow& r) { return r.user; }));
    const float content = browser::content_height(rows.size(), users);
    const Rect visible{left, V0, right, bottom};
    // The list scrolls by whole content; 12 points of room under the last row.
    scroll(visible, state.rigs_scroll, content + 12.0f);

    ImGui::PushClipRect(ImVec2(left, V0), ImVec2(right, bottom), true);
    // Read after scroll has clamped the offset, so a list that became shorter is drawn in its
    // valid position within the same frame.
    float y = V0 - state.rigs_scroll;
    // Two passes over the same rows, one for each group, so the list needs no particular order.
    for (const bool user_group : {true, false}) {
        caption(user_group ? "YOUR RIGS" : "STARTING RIGS", pal::kHeading, left, y + 9.0f);
        y += 24.0f;
        if (user_group && users == 0) {
            qtext::line(p, "None saved yet. A captured tone saved here loads in any project.", 10.5f, pal::kFaint,
                        ImVec2(left, y + 7.0f), {quorrel::Align::start, quorrel::Align::centre});
            y += 26.0f;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].user != user_group) continue;
            const Rect box{left, y, right, y + browser::kRowHeight};
            // y moves on before the visibility test, so a skipped row still takes its place. A row
            // that only touches an edge counts as hidden: with V0 = 100, one from 66 to 100 is not
            // drawn.
            y += browser::kRowPitch;
            if (box.y0 >= bottom || box.y1 <= V0) continue;
            // Rows are matched and loaded by name, so a saved and a starting rig that share the
            // current name both show as selected.
            if (browser::row(rows[i], std::uint32_t(i), box, rows[i].name == state.derived.name))
                host.command("toskel_load", nlohmann::json{{"track", track}, {"rig", rows[i].name}});
        }
        y += 4.0f;
    }
    ImGui::PopClipRect();
}

}  // namespace panels::toskel
