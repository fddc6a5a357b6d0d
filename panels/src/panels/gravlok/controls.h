// The drum sampler panel's own controls: pad knobs in a centred row and pad toggles (edits go out as
// "gravlok_pad_set"), kit-wide knobs (host parameter values, moved through the selected mix), and mic knobs
// ("gravlok_mic_set"). Dragged values carry the gesture text "ui-<n>" and go out at most every 33 ms.
// Templates over the PanelHost concept. Depends on the derived view, the value laws, the kit's drag engine
// and knob drawing.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "commands/model.h"
#include "dsp/gravlok/state/tables.h"
#include "panels/gravlok/draw.h"
#include "panels/gravlok/ui_state.h"
#include "panels/gravlok/values.h"
#include "panels/host/panel_host.h"
#include "panels/kit/controls.h"
#include "panels/kit/drag.h"
#include "panels/kit/knob.h"
#include "panels/kit/param.h"
#include "panels/kit/text.h"

namespace panels::gravlok {

namespace st = dsp::gravlok::state;

inline constexpr float kDragSpan = 190.0f;
inline constexpr float kFineSpan = 1000.0f;

// [any thread] A channel moved from `base` toward `target` by t, rounded half away from zero and clamped.
inline std::uint8_t mix_channel(std::uint8_t base, std::uint8_t target, double t) {
    return std::uint8_t(std::clamp(std::round(double(base) + (double(target) - double(base)) * t), 0.0, 255.0));
}
inline Rgb mix_rgb(Rgb base, Rgb target, double t) {
    return {mix_channel(base.r, target.r, t), mix_channel(base.g, target.g, t), mix_channel(base.b, target.b, t), 255};
}

// Whether a point lies in a rectangle, edges included.
inline bool inside(const Rect& r, ImVec2 p) { return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1; }

// A JSON number for a value, null when it is not finite.
inline nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// [main thread] The tooltip of a control under the pointer.
inline void tip(std::string_view text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

// [main thread] Knob body, caption and value text shared by the panel's knobs.
inline void knob_face(float cx, float cy, float size, double position, double origin, Rgb arc, bool active,
                      std::string_view caption, Rgb caption_colour, const std::string& value) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float r = size / 2.0f;
    kit::knob_draw(p, ImVec2(cx, cy), size, position, origin, arc, active);
    widgets::caps(p, ImVec2(cx, cy + r + 9.0f), widgets::kCentre, caption, caption_colour);
    widgets::num(p, ImVec2(cx, cy + r + 22.0f), widgets::kCentre, value, active ? pal::kWhite : pal::kText, 9.5f);
}

inline void override_dot(float cx, float cy, float r) {
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(cx + r, cy - r), 2.5f, col(pal::kAccent), 12);
}

// [main thread, inside a frame] One pad knob of row `row` for the pad of `note`, centred at (cx, cy).
template <host::PanelHost H>
void gv_knob(H& host, GravlokUi& s, std::string_view track, std::uint8_t note, std::size_t row,
             std::string_view caption, float cx, float cy, float size, Rgb colour) {
    const auto& rows = st::pad_fields();
    const dsp::ParamSpec& spec = rows[row];
    const double v = pad_values(s.derived, note)[row];
    const double b = s.derived.base.pad(note)[row];
    const float r = size / 2.0f;
    const kit::Response resp = kit::interact(kit::id_of({"gv_knob", std::to_string(note), std::to_string(row)}),
                                             {cx - r, cy - r, cx + r, cy + r}, kit::kClick | kit::kDrag);
    const auto mapping = [&spec, row](double start, ImVec2 press, ImVec2 current, bool fine) {
        const double pos = norm_f(spec, start) + (press.y - current.y) / (fine ? kFineSpan : kDragSpan);
        return round_pad(row, denorm_f(spec, pos), fine);
    };
    const widgets::Dragged d = widgets::drag_state(resp, mapping, v);
    const auto send = [&](double value, std::optional<std::string> gesture) {
        nlohmann::json args{{"track", track}, {"pad", note}, {"set", {{std::string(spec.name), number(value)}}}};
        if (gesture) args["gesture"] = *gesture;
        host.command("gravlok_pad_set", std::move(args));
    };
    if (const auto out = d.send()) send(out->first, out->second);
    if (resp.double_clicked && std::abs(v - b) > 1e-9) send(b, std::nullopt);
    const bool active = resp.hovered || d.active;
    knob_face(cx, cy, size, norm_f(spec, d.shown), pad_origin(row), colour, active, caption,
              active ? pal::kText : pal::kWeak, show(row, d.shown));
    if (s.derived.base.mix) {
        const auto it = s.derived.state.pads.find(note);
        if (it != s.derived.state.pads.end() && it->second.count(std::string(spec.name))) override_dot(cx, cy, r);
    }
    if (resp.hovered && !d.active)
        tip(std::string(spec.help) + "\nDrag up/down \xC2\xB7 Shift for fine \xC2\xB7 double-click to reset");
}

// The knob centres of a row of n knobs across x0..x1.
inline std::vector<float> row_centres(float x0, float x1, std::size_t n, float size) {
    std::vector<float> out;
    if (n == 0) return out;
    const float cell = std::min((x1 - x0) / float(n), size + 40.0f);
    const float start = x0 + ((x1 - x0) - float(n) * cell) / 2.0f;
    for (std::size_t i = 0; i < n; ++i) out.push_back(start + (float(i) + 0.5f) * cell);
    return out;
}

struct RowItem {
    std::size_t row;
    std::string_view caption;
};

// [main thread, inside a frame] A centred row of pad knobs along the top of `r` (x0, y0 and x1 are used).
template <host::PanelHost H>
void gv_row(H& host, GravlokUi& s, const Rect& r, std::string_view track, std::uint8_t note,
            std::span<const RowItem> items, float size, Rgb colour) {
    const std::vector<float> xs = row_centres(r.x0, r.x1, items.size(), size);
    for (std::size_t i = 0; i < items.size(); ++i)
        gv_knob(host, s, track, note, items[i].row, items[i].caption, xs[i], r.y0 + size / 2.0f + 2.0f, size, colour);
}

// [any thread] The kit-wide row of a key, none for a key the table lacks.
inline std::optional<std::size_t> kit_row_of(std::string_view key) {
    const auto rows = st::kit_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == key) return i;
    return std::nullopt;
}

// [any thread] Where a kit knob's arc starts.
inline double kit_origin(std::size_t i) {
    namespace kr = st::kit_row;
    if (i == kr::level_db || (i >= kr::bus_low_db && i <= kr::bus_air_db)) return param::norm_of(st::kit_rows()[i], 0.0);
    return 0.0;
}

// [main thread, inside a frame] A knob for a kit-wide parameter; an unknown key draws nothing.
template <host::PanelHost H>
void gv_kit_knob(H& host, GravlokUi& s, const commands::model::Plugin& model, std::string_view key,
                 std::string_view caption, float cx, float cy, float size, Rgb colour,
                 const std::function<std::string(double)>& value_text) {
    const auto i = kit_row_of(key);
    if (!i) return;
    const dsp::ParamSpec& spec = st::kit_rows()[*i];
    const double v = s.derived.base.param(model.params, *i);
    const float r = size / 2.0f;
    const kit::Response resp =
        kit::interact(kit::id_of({"gv_kit", key}), {cx - r, cy - r, cx + r, cy + r}, kit::kClick | kit::kDrag);
    const auto mapping = [&spec](double start, ImVec2 press, ImVec2 current, bool fine) {
        return param::denorm_of(spec, param::norm_of(spec, start) + (press.y - current.y) / (fine ? kFineSpan : kDragSpan));
    };
    const widgets::Dragged d = widgets::drag_state(resp, mapping, v);
    if (const auto out = d.send())
        param::send_json(host, nlohmann::json{{std::string(key), s.derived.base.user_for(*i, out->first)}}, out->second);
    if (resp.double_clicked) param::send_json(host, nlohmann::json{{std::string(key), spec.def}}, std::nullopt);
    const bool active = resp.hovered || d.active;
    knob_face(cx, cy, size, param::norm_of(spec, d.shown), kit_origin(*i), colour, active, caption,
              active ? pal::kText : pal::kWeak, value_text ? value_text(d.shown) : std::string());
    if (s.derived.base.mix) {
        const auto it = model.params.find(key);
        if (it != model.params.end() && std::abs(it->second - spec.def) > 1e-6) override_dot(cx, cy, r);
    }
    if (resp.hovered && !d.active)
        tip(std::string(spec.help) + "\nDrag up/down \xC2\xB7 Shift for fine \xC2\xB7 double-click for the mix's value");
}

// [main thread, inside a frame] A knob for a mic's level (row 0) or pan (row 1).
template <host::PanelHost H>
void gv_mic_knob(H& host, GravlokUi& s, std::string_view track, const std::string& mic, std::size_t row, float cx,
                 float cy, float size, std::string_view caption) {
    const dsp::ParamSpec& spec = st::mic_fields()[row];
    const st::MicValues values = mic_values(s.derived, mic);
    const double v = values[row];
    const double b = s.derived.base.mic(mic)[row];
    const float r = size / 2.0f;
    const kit::Response resp = kit::interact(kit::id_of({"gv_mic", mic, std::to_string(row)}),
                                             {cx - r, cy - r, cx + r, cy + r}, kit::kClick | kit::kDrag);
    const double span = spec.max - spec.min;
    const auto mapping = [&spec, span](double start, ImVec2 press, ImVec2 current, bool fine) {
        return std::clamp(start + (press.y - current.y) / (fine ? kFineSpan : kDragSpan) * span, spec.min, spec.max);
    };
    const widgets::Dragged d = widgets::drag_state(resp, mapping, v);
    const auto send = [&](double value, std::optional<std::string> gesture) {
        nlohmann::json args{{"track", track}, {"mic", mic}, {std::string(spec.name), number(value)}};
        if (gesture) args["gesture"] = *gesture;
        host.command("gravlok_mic_set", std::move(args));
    };
    if (const auto out = d.send()) send(out->first, out->second);
    if (resp.double_clicked) send(b, std::nullopt);
    const bool active = resp.hovered || d.active;
    const Rgb arc = values[2] > 0.5 ? pal::kMuted : pal::kAccent;
    knob_face(cx, cy, size, (d.shown - spec.min) / span, (0.0 - spec.min) / span, arc, active, caption, pal::kWeak,
              row == 0 ? level_text(d.shown) : pan_text(d.shown));
    if (resp.hovered && !d.active) tip(std::string(spec.help) + "\nDrag up/down \xC2\xB7 double-click to reset");
}

// [main thread, inside a frame] An on/off control for a 0/1 pad row.
template <host::PanelHost H>
void gv_toggle(H& host, GravlokUi& s, const Rect& r, std::string_view track, std::uint8_t note, std::size_t row,
               std::string_view caption, Rgb colour) {
    const dsp::ParamSpec& spec = st::pad_fields()[row];
    const bool on = pad_values(s.derived, note)[row] > 0.5;
    const kit::Response resp = kit::toggle(r, {"gv_tog", std::to_string(note), std::to_string(row)}, caption, on, colour);
    if (resp.clicked)
        host.command("gravlok_pad_set",
                     nlohmann::json{{"track", track}, {"pad", note}, {"set", {{std::string(spec.name), on ? 0.0 : 1.0}}}});
    if (resp.hovered) tip(spec.help);
}

}  // namespace panels::gravlok
