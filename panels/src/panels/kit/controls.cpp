/*
 * Draws and runs the numeric field, toggle, dropdown and segmented choice: in a single call a
 * control senses the pointer, paints itself and answers what the user did. The caller owns the
 * values and applies the answers. Only the field and the dropdown keep entries in the kit's store
 * between frames, under ids derived from the salt. A field edit lasts from its first active frame
 * to the frame that finishes it; in between the field works from its own stored value, and
 * snapping, clamping and sending happen together at the end of the call.
 */
#include "panels/kit/controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "panels/kit/drag.h"
#include "panels/kit/gesture.h"
#include "panels/kit/text.h"

namespace panels::kit {
namespace {

constexpr theme::Rgb kOutline{10, 11, 12};
constexpr theme::Rgb kWhite{255, 255, 255};
// Differences up to this count as equal, which absorbs the rounding left by snapping: 3 x 0.1 is
// not exactly 0.3 in binary.
constexpr double kSame = 1e-9;

// Where a field's drag started and at what speed.
struct FieldDrag {
    double start = 0.0, speed = 0.0;
};

// The typed text of a field in text mode.
struct FieldText {
    std::array<char, 64> buf{};
    // The text as it was when typing began, compared at the end to tell an edited text from an
    // untouched one.
    std::string initial;
};

// Opens one ID level per part; pop_salt must follow with the same salt, or the ID stack stays
// unbalanced.
void push_salt(Salt salt) {
    for (std::string_view part : salt) {
        if (part.empty())
            ImGui::PushID("");  // an empty range would be read up to a terminating zero
        else
            ImGui::PushID(part.data(), part.data() + part.size());
    }
}
void pop_salt(Salt salt) {
    for (std::size_t i = 0; i < salt.size(); ++i) ImGui::PopID();
}
ImGuiID salt_id(Salt salt) {
    push_salt(salt);
    const ImGuiID id = ImGui::GetID("");
    pop_salt(salt);
    return id;
}

std::uint32_t col(theme::Rgb c) { return theme::packed(c); }

// A box 18 high gives 10.08 points; the clamp holds 16 high at 9 and 30 high at 11.
float label_size(const Rect& r) { return std::clamp(0.56f * (r.y1 - r.y0), 9.0f, 11.0f); }
// The width a segment's label may take.
float segment_room(const Rect& segment) { return segment.x1 - segment.x0 - 4.0f; }

}  // namespace

// Repeats the width, room and text size that segmented uses, so the two must change together. With
// 4 segments in a rect 200 wide, a label has 50 - 4 = 46 to fit in. A count of 0 is treated as 1
// to avoid dividing by zero.
bool segment_fits(const Rect& rect, std::size_t count, std::string_view label) {
    const float w = (rect.x1 - rect.x0) / float(std::max<std::size_t>(count, 1));
    return widgets::clipped(label, segment_room({rect.x0, rect.y0, rect.x0 + w, rect.y1}), label_size(rect)) == label;
}

// Must build the id exactly as field does, with the same salt and the same text, since FieldState
// is stored under it.
ImGuiID field_id(Salt salt) {
    push_salt(salt);
    const ImGuiID id = ImGui::GetID("kit_field");
    pop_salt(salt);
    return id;
}

std::optional<std::pair<double, std::string>> field(const Rect& rect, Salt salt, Fmt format, bool log, double value,
                                                    double min, double max) {
    ImGuiContext& g = *GImGui;
    push_salt(salt);
    const ImGuiID id = ImGui::GetID("kit_field");
    const ImGuiID text_id = id_with(id, "text");
    const double t = now();
    Store& st = store();
    const FieldState* kept = st.find<FieldState>(id);
    double v = kept ? kept->shown : value;
    // Change per point of travel: 8 at a value of 1000 with log, 0.0025 for a range of 0 to 1
    // without. The floor of 0.001 lets a log field move away from 0.
    const double speed = log ? std::max(std::abs(v) * 0.008, 0.001) : (max - min) / 400.0;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect bb(rect.x0, rect.y0, rect.x1, rect.y1);

    bool active = false, finished = false, dragging = false;
    bool typing = ImGui::TempInputIsActive(id);
    if (!typing) {
        const Response r = interact(id, rect, kClick | kDrag | kFocus);
        if (r.dragged) {
            // Measured from the press, at the speed of the drag's start: steps do not eat small movements.
            const ImGuiID drag_id = id_with(id, "drag");
            // The speed is frozen with the start value, because the one computed above follows v
            // and would make a log drag accelerate. Storing also when no entry exists keeps the
            // dereference below valid.
            if (r.drag_started || !st.find<FieldDrag>(drag_id)) st.put(drag_id, FieldDrag{v, speed});
            const FieldDrag& from = *st.find<FieldDrag>(drag_id);
            // Right and up both increase the value, as screen y grows downward. From 1000 at speed
            // 8, moving 10 right and 5 up is a travel of 15 and gives 1120.
            const float travel = (g.IO.MousePos.x - g.IO.MouseClickedPos[0].x) - (g.IO.MousePos.y - g.IO.MouseClickedPos[0].y);
            v = std::clamp(from.start + double(travel) * from.speed, min, max);
            dragging = true;
        } else {
            st.remove(id_with(id, "drag"));
        }
        // On the frame a drag stops, v is still the value stored by the last dragged frame, and
        // that is what gets sent.
        finished = r.drag_stopped;
        if (r.double_clicked || (r.clicked && g.IO.KeyCtrl) || g.NavActivateInputId == id) {
            FieldText ft;
            ft.initial = show(format, v);
            // Copies at most 63 characters into the zeroed buffer, so the text stays terminated.
            std::strncpy(ft.buf.data(), ft.initial.c_str(), ft.buf.size() - 1);
            st.put(text_id, ft);
            typing = true;
            finished = false;
        } else {
            const bool lit = r.held || r.dragged;
            const theme::Rgb fill = lit ? theme::kFacePressed : r.hovered ? theme::kFace : theme::Rgb{13, 14, 16};
            dl->AddRectFilled(bb.Min, bb.Max, col(fill), 3.0f);
            if (!r.hovered && !lit) inner_border(dl, rect, kOutline, 3.0f);
            // A value wider than a narrow box is drawn smaller (down to 7 points) to stay inside it.
            const std::string shown = show(format, v);
            const float room = std::max(rect.x1 - rect.x0 - 4.0f, 1.0f);
            const float wide = widgets::num_width(shown, kFieldValueSize);
            // With a room of 36 and a text 45 wide, the size becomes 10.5 x 36 / 45 = 8.4.
            const float size = wide > room ? std::max(kFieldValueSize * room / wide, 7.0f) : kFieldValueSize;
            widgets::num(dl, centre(rect), widgets::kCentre, shown, (r.hovered || lit) ? kWhite : theme::kText, size);
        }
    }
    if (typing) {
        FieldText* ft = st.find<FieldText>(text_id);
        if (ft) {
            ImFont* mono = theme::font(theme::Style::monospace);
            ImGui::PushFont(mono);
            ImGui::SetWindowFontScale(kFieldValueSize / theme::point_size(mono));
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
            // The toolkit hashes this label with the current ID stack and expects the result to
            // equal id. The label must therefore match the one used for id above, and the salt
            // must stay pushed until after this call.
            ImGui::TempInputText(bb, id, "kit_field", ft->buf.data(), int(ft->buf.size()),
                                 ImGuiInputTextFlags_AutoSelectAll);
            ImGui::PopStyleVar(2);
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopFont();
            if (ImGui::TempInputIsActive(id)) {
                active = true;
            } else {
                // The box lost the keyboard focus: the typed text is taken if it reads.
                finished = true;
                // Only an edited text is parsed, and one that does not read leaves v as it was.
                if (ft->initial != ft->buf.data())
                    if (const auto typed = parse(format, ft->buf.data())) v = *typed;
                st.remove(text_id);
            }
        } else {
            finished = true;
        }
    }
    pop_salt(salt);

    // Clamping comes after snapping, since a limit may lie off the step: with a two-decimal format
    // and a max of 1.236, snapping gives 1.24 and the clamp brings it back to 1.236.
    v = std::clamp(quant(format, v), min, max);
    active = active || dragging;
    if (!active && !finished) return std::nullopt;

    FieldState s;
    if (kept) {
        s = *kept;
    } else {
        s.gesture = widgets::next_gesture();
        // Starting from the caller's value and the current time means a drag's first update waits
        // a full send interval and needs a real change.
        s.last_sent = value;
        s.last_sent_at = t;
    }
    const std::string name = widgets::gesture_name(s.gesture);
    if (finished) {
        st.remove(id);
        // Sends the final value if it differs from the last one sent or from what the caller holds
        // now, so it is repeated while the caller still passes an older value. With the state
        // removed, the next call starts from the caller's value again.
        if (std::abs(v - s.last_sent) > kSame || std::abs(v - value) > kSame) return std::pair(v, name);
        return std::nullopt;
    }
    std::optional<std::pair<double, std::string>> out;
    // Typing never sends here; its value goes out only when the edit finishes.
    if (dragging && t - s.last_sent_at >= widgets::kSendInterval && std::abs(v - s.last_sent) > kSame) {
        out = std::pair(v, name);
        s.last_sent = v;
        s.last_sent_at = t;
    }
    s.shown = v;
    st.put(id, s);
    return out;
}

Response toggle(const Rect& rect, Salt salt, std::string_view label, bool on, theme::Rgb accent) {
    const Response r = interact(salt_id(salt), rect, kClick);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const theme::Rgb face = on ? theme::mix(theme::kFace, accent, 0.3f) : r.hovered ? theme::kFaceHover : theme::kFace;
    dl->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), col(face), 3.0f);
    inner_border(dl, rect, on ? theme::mix(kOutline, accent, 0.65f) : kOutline, 3.0f);
    const theme::Rgb text = on ? theme::mix(accent, kWhite, 0.35f) : r.hovered ? theme::kText : theme::kWeakText;
    widgets::text(dl, centre(rect), widgets::kCentre, label, text, label_size(rect));
    return r;
}

std::optional<std::size_t> dropdown(const Rect& rect, Salt salt, std::span<const std::string> options,
                                    std::size_t selected) {
    const ImGuiID id = salt_id(salt);
    const Response r = interact(id, rect, kClick);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1),
                      col(r.hovered ? theme::kFaceHover : theme::kFace), 3.0f);
    inner_border(dl, rect, kOutline, 3.0f);
    const std::string_view label = selected < options.size() ? std::string_view(options[selected]) : "\xE2\x80\x94";
    widgets::text_clipped(dl, {rect.x0 + 7, rect.y0, rect.x1 - 14, rect.y1}, label, theme::kText, 11.0f);
    const float x = rect.x1 - 9, cy = (rect.y0 + rect.y1) * 0.5f;
    dl->AddTriangleFilled(ImVec2(x - 3, cy - 1.5f), ImVec2(x + 3, cy - 1.5f), ImVec2(x, cy + 2.5f),
                          col(theme::kWeakText));

    // The toolkit's menu popup, under the box, opened and closed by clicks on the box.
    const ImGuiID popup = id_with(id, "menu");
    // A press on the box while the menu is open closes the menu (the toolkit closes it on any press outside
    // it); the click that ends that press must not open it again.
    struct Memo {
        bool open_before = false, press_closed = false;
    };
    Memo memo = store().find<Memo>(popup) ? *store().find<Memo>(popup) : Memo{};
    // MouseClicked is set only on the frame of the press, so the answer is taken once and kept
    // until the click. open_before still holds the previous frame's state here, as it is updated
    // further down.
    if (r.held && GImGui->IO.MouseClicked[0]) memo.press_closed = memo.open_before;
    if (r.clicked) {
        if (!memo.press_closed && !ImGui::IsPopupOpen(popup, 0)) ImGui::OpenPopupEx(popup);
        memo.press_closed = false;
    }
    std::optional<std::size_t> picked;
    ImGui::SetNextWindowPos(ImVec2(rect.x0, rect.y1 + 2));
    ImGui::SetNextWindowSizeConstraints(ImVec2(rect.x1 - rect.x0, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Begin reads the padding, so the style can be popped right after it, before the options are
    // drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5, 5));
    const bool open = ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    if (open) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The index keeps options with equal texts apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(options[i].c_str(), i == selected)) picked = i;
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    memo.open_before = open;
    // The memo must outlive the closed menu until the click arrives. If the button is released
    // elsewhere, the next press on the box overwrites press_closed.
    if (open || memo.press_closed)
        store().put(popup, memo);
    else
        store().remove(popup);
    return picked;
}

std::optional<std::size_t> segmented(const Rect& rect, Salt salt, std::span<const std::string> options,
                                     std::size_t selected, theme::Rgb accent) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), col(theme::kWell), 3.0f);
    const std::size_t n = std::max<std::size_t>(options.size(), 1);
    const float w = (rect.x1 - rect.x0) / float(n);
    const float size = label_size(rect);
    const ImGuiID base = salt_id(salt);
    std::optional<std::size_t> picked;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Edges are computed from the index rather than summed up, so neighbours share the same
        // edge: a rect from 10 to 100 with 3 segments puts the middle one at 40 to 70.
        const Rect seg{rect.x0 + float(i) * w, rect.y0, rect.x0 + float(i + 1) * w, rect.y1};
        const Response r = interact(id_with(base, int(i)), seg, kClick);
        const Rect in{seg.x0 + 1, seg.y0 + 1, seg.x1 - 1, seg.y1 - 1};
        theme::Rgb text = theme::kWeakText;
        if (i == selected) {
            dl->AddRectFilled(ImVec2(in.x0, in.y0), ImVec2(in.x1, in.y1), col(theme::mix(theme::kFace, accent, 0.3f)),
                              2.0f);
            inner_border(dl, in, theme::mix(kOutline, accent, 0.65f), 2.0f);
            text = theme::mix(accent, kWhite, 0.35f);
        } else if (r.hovered) {
            dl->AddRectFilled(ImVec2(in.x0, in.y0), ImVec2(in.x1, in.y1), col(theme::kFace), 2.0f);
            text = theme::kText;
        }
        // A label wider than its segment is cut with an ellipsis rather than running into its neighbours.
        const std::string shown = widgets::clipped(options[i], segment_room(seg), size);
        widgets::text(dl, centre(seg), widgets::kCentre, shown, text, size);
        widgets::tooltip_if_hovered(seg, options[i], shown);
        if (r.clicked && i != selected) picked = i;
    }
    // Drawn last so that the outline lies over the segments' fills.
    inner_border(dl, rect, kOutline, 3.0f);
    return picked;
}

}  // namespace panels::kit
