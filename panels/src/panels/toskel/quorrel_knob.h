// The amp look's parameter knob: a round knob bound to one plug-in parameter, dragged with the panel kit's drag
// engine inside one gesture, reset to its default by a double click, with its value text and label under it.
// A template over the PanelHost concept. Depends on the look, the kit's interaction, drag engine and
// parameter binding, and the panel host.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "panels/host/panel_host.h"
#include "panels/kit/param.h"
#include "panels/kit/ui.h"
#include "panels/toskel/qtext.h"
#include "panels/toskel/quorrel.h"
#include "panels/toskel/quorrel_controls.h"

namespace panels::toskel::quorrel {

// [main thread, inside a frame] The knob of parameter `key` centred on (cx, cy), `diameter` across, with its
// value text 9 points and its label 23 points under it. Draws nothing for a key the plug-in does not have.
// A knob with an `inactive` reason changes nothing while the sound does not use it: it is drawn dim, reads
// "off", takes no drags and tells the reason when the pointer rests on it.
template <host::PanelHost H>
void knob(H& host, std::string_view key, std::string_view label, float cx, float cy, float diameter,
          std::string_view inactive = {}) {
    const dsp::ParamSpec* row = host.spec(key);
    if (!row) return;
    const Rect rect{cx - diameter / 2.0f, cy - diameter / 2.0f, cx + diameter / 2.0f, cy + diameter / 2.0f};
    const ImGuiID id = kit::id_of({"qv_knob", param::kTrack, key});
    ImDrawList* p = ImGui::GetWindowDrawList();
    const ImVec2 value_at(cx, cy + diameter / 2.0f + 9.0f), label_at(cx, cy + diameter / 2.0f + 23.0f);
    if (!inactive.empty()) {
        const kit::Response r = kit::interact(id, rect, 0);
        knob_draw(p, false, true, ImVec2(cx, cy), diameter, float(param::norm_of(*row, host.model(key))),
                  float(param::knob_origin(*row)));
        qtext::line(p, "off", 9.5f, kDimText, value_at, {Align::centre, Align::centre}, qtext::Face::mono);
        quorrel::label(p, {Align::centre, Align::centre}, label, kDimText, label_at);
        if (r.hovered) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(inactive.data(), inactive.data() + inactive.size());
            ImGui::EndTooltip();
        }
        return;
    }
    const auto [r, shown] = param::knob_edit(host, key, *row, id, rect);

    const bool hot = r.hovered || r.dragged;
    knob_draw(p, hot, false, ImVec2(cx, cy), diameter, float(param::norm_of(*row, shown)),
              float(param::knob_origin(*row)));
    const Rgb value_colour = hot ? Rgb{255, 255, 255} : std::abs(shown - row->def) > 1e-6 ? kText : kSecondary;
    qtext::line(p, param::value_text(row->unit, shown), 9.5f, value_colour, value_at, {Align::centre, Align::centre},
                qtext::Face::mono);
    quorrel::label(p, {Align::centre, Align::centre}, label, hot ? kSecondary : kFaint, label_at);
    if (r.hovered && !r.dragged) {
        const std::string tip = fmt::format("{}\n{}", row->help, param::kKnobHint);
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tip.data(), tip.data() + tip.size());
        ImGui::EndTooltip();
    }
}

}  // namespace panels::toskel::quorrel
