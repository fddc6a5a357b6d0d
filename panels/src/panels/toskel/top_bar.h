// The amp panel's top bar: its mark, the rig's name and what it is, and the rig/record A/B switch. A template
// over the PanelHost concept. Depends on the panel's shared parts.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "panels/toskel/panel_common.h"

namespace panels::toskel {

// [main thread, inside a frame] The top bar in `rect`: the mark, the rig's name and what it is, and the A/B switch.
template <host::PanelHost H>
void tq_top_bar(H& host, Rect rect, std::string_view track, ToskelUi& state, bool compact) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Derived& d = state.derived;
    const float yc = (rect.y0 + rect.y1) / 2.0f;
    const float sw = compact ? 120.0f : 300.0f;
    const Rect ab{rect.x1 - sw, rect.y0 + 3.0f, rect.x1, rect.y0 + 27.0f};
    // Kept in a named string because the options below only hold views of it; it has to live until
    // the switch is drawn.
    const std::string mine = fmt::format("My {} through the rig", rig_instrument(d));
    const std::array<std::string_view, 2> options = compact ? std::array<std::string_view, 2>{"Rig", "Record"}
                                                            : std::array<std::string_view, 2>{mine, "The record"};
    // The position shown comes from the host's value on each frame. A click only sends the command
    // below, and nothing in the panel's state remembers the choice.
    const std::size_t shown = host.model("ab") > 0.5 ? 1 : 0;
    if (const auto chosen = quorrel::seg(ab, "tq_ab", options, shown, d.has_target))
        host.command("toskel_ab", nlohmann::json{{"track", track}, {"target", *chosen == 1}});
    hover_area(ab, "tq_ab_tip",
               d.has_target ? "Hear the section the rig was captured from in place of your track, at the same "
                              "loudness, then switch back."
               : !d.report  ? "Nothing captured yet: capture a tone to compare your track with the record."
                            : "This rig was loaded, not captured in this project, so there is no record to compare with.");

    // The right side is laid out before the name, because each item there moves this limit to the
    // left, and both the name and the description must end at it.
    float limit = ab.x0 - 16.0f;  // compact: the name ends before the switch
    if (!compact) {
        const Rect listen = quorrel::label(p, {quorrel::Align::end, quorrel::Align::centre}, "LISTEN", pal::kFaint,
                                           ImVec2(ab.x0 - 16.0f, yc));
        limit = listen.x0 - 18.0f;
        if (!d.has_target) {
            const Rect hint = qtext::line(p, d.report ? "no record to compare: this rig was loaded" : "nothing to compare yet",
                                          10.5f, pal::kFaint, ImVec2(listen.x0 - 18.0f, yc), {quorrel::Align::end, quorrel::Align::centre});
            limit = hint.x0 - 18.0f;
        }
    }

    const float m = compact ? 11.0f : 16.0f;
    quorrel::mark(p, {rect.x0, yc - m, rect.x0 + 2.0f * m, yc + m});
    const float name_x = rect.x0 + 2.0f * m + (compact ? 10.0f : 14.0f);
    // The name gets at most 340 points, or 180 when compact, and less if the items on the right
    // come closer.
    const float room_end = std::min(name_x + (compact ? 180.0f : 340.0f), limit);
    const float size = compact ? 13.0f : 15.5f;
    const float name_w = qtext::size_of(d.name, size).x;
    float name_end = name_x + name_w;
    // A name that fits is drawn whole and the caption follows its real end; a longer one is cut
    // and the caption follows the cut. With rect.x0 = 0 in the full layout and room to spare, the
    // name starts at 46, so one 400 points wide is cut at 386 and the caption starts at 402.
    if (name_w > room_end - name_x) {
        qtext::clipped(p, d.name, size, pal::kText, {name_x, yc - size, room_end, yc + size});
        name_end = room_end;
    } else {
        qtext::line(p, d.name, size, pal::kText, ImVec2(name_x, yc), {quorrel::Align::start, quorrel::Align::centre});
    }
    if (compact) return;
    const Rect word = caption(d.is_bass ? "BASS" : "GUITAR", pal::kAccent, name_end + 16.0f, yc);
    const float cap_x = word.x1 + 14.0f;
    // With 80 points or less left the description is dropped altogether instead of being cut to a
    // few letters.
    if (limit - cap_x <= 80.0f) return;
    std::string text;
    // The order matters: the missing report is ruled out before the last two branches read its
    // source, and a NAM capture is described as such whether or not there is a report.
    if (d.nam_about) text = "NAM capture  \u00B7  " + d.nam_name;
    else if (!d.report) text = d.voicing_name + " voicing  \u00B7  a starting rig, nothing captured yet";
    else if (d.learned_mode == kLearnedSolo) text = "Learned amp  \u00B7  captured from " + d.report->source;
    else text = d.voicing_name + " voicing  \u00B7  captured from " + d.report->source;
    qtext::clipped(p, text, 11.0f, pal::kFaint, {cap_x, yc - 11.0f, limit, yc + 11.0f});
}

}  // namespace panels::toskel
