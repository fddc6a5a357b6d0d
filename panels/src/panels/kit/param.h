// The parameter binding: knobs, fields, segmented choices and toggles bound to a plug-in parameter by key.
// Each looks the parameter's row up through the panel host, reads its value from the host's model and reports
// edits through the host's gestures (begin, send, end). Also the knobs' value mapping (logarithmic for
// positive Q, Hz, ms and ratio ranges) and the batch edit of a JSON object's numbers. Templates over the
// PanelHost concept. Depends on the kit's controls, drag engine and text, the panel host and the parameter
// rows.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "dsp/processor.h"
#include "panels/host/panel_host.h"
#include "panels/kit/controls.h"
#include "panels/kit/drag.h"
#include "panels/kit/fmt.h"
#include "panels/kit/knob.h"
#include "panels/kit/text.h"

namespace panels::param {

using kit::Rect;

// The one track id of the plug-in editor, part of every bound widget's id.
inline constexpr std::string_view kTrack = "plugin";

inline constexpr theme::Rgb kFieldLabel{110, 117, 127};
inline constexpr char kKnobHint[] = "Drag up/down \xC2\xB7 Shift for fine \xC2\xB7 double-click to reset";

// [any thread] Whether the row's unit maps logarithmically: min above 0 and unit Q, Hz, ms or :1.
bool is_log(const dsp::ParamSpec& row) noexcept;
// [any thread] The format a drag of the unit is quantised with.
kit::Fmt quant_format(std::string_view unit) noexcept;
// [any thread] The value text of a row's unit.
std::string value_text(std::string_view unit, double x);
// [any thread] The knob position of a value in [0, 1], and back.
double norm_of(const dsp::ParamSpec& row, double x) noexcept;
double denorm_of(const dsp::ParamSpec& row, double t) noexcept;

// The parameter knobs' drag mapping: 190 points of upward travel cover the range, 1000 with Shift; the value
// is quantised by the unit's format and kept in the row's range. Horizontal travel is ignored.
struct DragParam {
    const dsp::ParamSpec* row;
    kit::Fmt format;
    double operator()(double start, ImVec2 press, ImVec2 current, bool fine) const noexcept;
};
DragParam drag_param(const dsp::ParamSpec& row) noexcept;

// [main thread] Sends one edit of `key`.
template <host::PanelHost H>
void send_one(H& host, std::string_view key, double value, std::optional<std::string> gesture) {
    const host::Edit edit{std::string(key), value};
    host.send(std::span<const host::Edit>(&edit, 1), std::move(gesture));
}

// [any thread] Where a knob's arc starts: the position of 0 for a range across it, else the bottom.
inline double knob_origin(const dsp::ParamSpec& row) noexcept {
    return (row.min < 0.0 && 0.0 < row.max) ? norm_of(row, 0.0) : 0.0;
}

// A bound knob's interaction this frame and the value it shows.
struct KnobEdit {
    kit::Response response;
    double shown = 0.0;
};

// [main thread, inside a frame] The interaction of a knob bound to `key`, widget `id` over `rect`: a drag runs
// the drag engine inside one gesture (begin, throttled sends, end) and shows the host's value while it runs;
// a double click away from the default sends the default.
template <host::PanelHost H>
KnobEdit knob_edit(H& host, std::string_view key, const dsp::ParamSpec& row, ImGuiID id, const Rect& rect) {
    const kit::Response r = kit::interact(id, rect, kit::kClick | kit::kDrag | kit::kFocus);
    const double before = host.model(key);
    if (r.drag_started) host.begin(key);
    const widgets::Dragged d = widgets::drag_state(r, drag_param(row), before);
    if (const auto out = d.send()) send_one(host, key, out->first, out->second);
    if (r.drag_stopped) host.end(key);
    const double shown = d.active ? host.model(key) : d.shown;
    if (r.double_clicked && std::abs(before - row.def) > 1e-9) send_one(host, key, row.def, std::nullopt);
    return {r, shown};
}

using Formatter = std::function<std::string(double)>;

// [main thread, inside a frame] A round knob bound to `key` with a capital label and the value text under it;
// answers the value shown. Without a row it draws nothing and answers 0.
template <host::PanelHost H>
double knob_fmt(H& host, std::string_view key, std::string_view label, theme::Rgb accent, const Formatter& formatter,
                float cx, float cy, float diameter) {
    const dsp::ParamSpec* row = host.spec(key);
    if (!row) return 0.0;
    const Rect rect{cx - diameter / 2, cy - diameter / 2, cx + diameter / 2, cy + diameter / 2};
    const auto [r, shown] = knob_edit(host, key, *row, kit::id_of({"knob", kTrack, key}), rect);
    const bool lit = r.hovered || r.dragged;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::knob_draw(dl, ImVec2(cx, cy), diameter, norm_of(*row, shown), knob_origin(*row), accent, lit);
    widgets::caps(dl, ImVec2(cx, cy + diameter / 2 + 9), widgets::kCentre, label,
                  lit ? theme::kText : theme::kWeakText);
    widgets::num(dl, ImVec2(cx, cy + diameter / 2 + 22), widgets::kCentre,
                 formatter ? formatter(shown) : value_text(row->unit, shown),
                 lit ? theme::Rgb{255, 255, 255} : theme::kText, 9.5f);
    if (r.hovered && !r.dragged) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(row->help.data(), row->help.data() + row->help.size());
        ImGui::TextUnformatted(kKnobHint);
        ImGui::EndTooltip();
    }
    return shown;
}

// [main thread, inside a frame] One knob per (key, label) across the top of `rect`, cells of
// min(width / n, diameter + 62) centred as a group.
template <host::PanelHost H>
void knob_row(H& host, const Rect& rect, std::span<const std::pair<std::string_view, std::string_view>> items,
              theme::Rgb accent, float diameter) {
    if (items.empty()) return;
    const float n = float(items.size());
    const float c = std::min((rect.x1 - rect.x0) / n, diameter + 62.0f);
    const float x0 = (rect.x0 + rect.x1) / 2 - c * n / 2;
    for (std::size_t i = 0; i < items.size(); ++i)
        knob_fmt(host, items[i].first, items[i].second, accent, Formatter{}, x0 + c * (float(i) + 0.5f),
                 rect.y0 + diameter / 2 + 2, diameter);
}

// The size of a bound field's box.
inline const ImVec2 kFieldSize{64.0f, 18.0f};

// [main thread, inside a frame] A numeric field bound to `key` at `cursor`, with an optional caps label above
// it (the cursor moves down 12 points for it); answers the value read before the edit. Without a row it
// draws nothing and answers 0.
template <host::PanelHost H>
double field_param(H& host, ImVec2& cursor, std::string_view key, std::string_view label, kit::Fmt format,
                   ImVec2 size = kFieldSize) {
    const dsp::ParamSpec* row = host.spec(key);
    if (!row) return 0.0;
    const double v = host.model(key);
    if (!label.empty()) {
        widgets::caps(ImGui::GetWindowDrawList(), ImVec2(cursor.x + 1, cursor.y + 5), widgets::kLeftCentre, label,
                      kFieldLabel);
        cursor.y += 12.0f;
    }
    const Rect rect{cursor.x, cursor.y, cursor.x + size.x, cursor.y + size.y};
    if (const auto out = kit::field(rect, {"fld", kTrack, key}, format, is_log(*row), v, row->min, row->max))
        send_one(host, key, out->first, out->second);
    return v;
}

// [main thread, inside a frame] A segmented choice bound to an integer parameter; answers the index read
// before the edit.
template <host::PanelHost H>
std::size_t choice_param(H& host, const Rect& place, std::string_view key, std::span<const std::string> options,
                         theme::Rgb accent) {
    const double v = std::round(host.model(key));
    const std::size_t index = v > 0.0 ? std::size_t(v) : 0;  // NaN and negatives read as the first
    if (const auto picked = kit::segmented(place, {"seg", kTrack, key}, options, index, accent))
        send_one(host, key, double(*picked), std::nullopt);
    return index;
}

// [main thread, inside a frame] A toggle bound to a 0/1 parameter with the row's help as its tooltip;
// answers the state read before the edit.
template <host::PanelHost H>
bool toggle_param(H& host, const Rect& place, std::string_view key, std::string_view label, theme::Rgb accent) {
    const bool on = host.model(key) > 0.5;
    const kit::Response r = kit::toggle(place, {"tog", kTrack, key}, label, on, accent);
    if (r.clicked) send_one(host, key, on ? 0.0 : 1.0, std::nullopt);
    if (r.hovered)
        if (const dsp::ParamSpec* row = host.spec(key)) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(row->help.data(), row->help.data() + row->help.size());
            ImGui::EndTooltip();
        }
    return on;
}

// [main thread] The numeric entries of a JSON object, in key order, as edits; other entries are skipped.
std::vector<host::Edit> json_edits(const nlohmann::json& value);

// [main thread] Sends the numeric entries of a JSON object as one batch of edits; nothing for a non-object or
// an object without numbers.
template <host::PanelHost H>
void send_json(H& host, nlohmann::json value, std::optional<std::string> gesture) {
    const std::vector<host::Edit> edits = json_edits(value);
    if (!edits.empty()) host.send(std::span<const host::Edit>(edits), std::move(gesture));
}

}  // namespace panels::param
