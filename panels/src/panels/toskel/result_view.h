// The amp panel's results view: the rig's spectra and, beside them, how to start (a starting rig), what a NAM
// capture plays with its cabinet switch, or how well a captured rig matches its record and what limits it.
// Templates over the PanelHost concept. Depends on the panel's shared parts, the view data and the plot.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.h"
#include "panels/toskel/panel_common.h"
#include "panels/toskel/spectra.h"

namespace panels::toskel {

namespace result {

// One numbered step of START HERE at `y`; answers the bottom of its body.
inline float step(float X, float x1, float y, std::string_view title, std::string_view number, std::string_view body) {
    // The number's circle fills the first 16 points and the text column starts at 28; the
    // paragraph's width is reduced by the same 28 so it ends at x1.
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddCircle(ImVec2(X + 8.0f, y + 9.0f), 8.0f, quorrel::col(quorrel::with_alpha(pal::kAccent, 114)), 24, 1.0f);
    qtext::line(p, number, 9.5f, pal::kAccent, ImVec2(X + 8.0f, y + 9.0f), {quorrel::Align::centre, quorrel::Align::centre},
                qtext::Face::mono);
    qtext::line(p, title, 12.5f, pal::kText, ImVec2(X + 28.0f, y + 9.0f), {quorrel::Align::start, quorrel::Align::centre});
    // The answer includes the wrapped height of the body, so the steps below move down when a
    // narrow column needs more lines.
    return y + 22.0f + qtext::paragraph(p, body, 10.5f, pal::kSecondary, ImVec2(X + 28.0f, y + 22.0f), x1 - X - 28.0f);
}

// How many limit notes fit from y down to y1 at width w: a note fits while its advice height ends above y1;
// each takes its paragraph's height and 7 points.
inline std::size_t limits_that_fit(const std::vector<std::string>& limits, float y, float y1, float w) {
    std::size_t i = 0;
    for (; i < limits.size(); ++i) {
        const std::string text = limit_text(limits[i]);
        // A note ending exactly at y1 still fits. Suppose both measures are 26 points, y is 400
        // and y1 is 470: notes end at 426 and 459, the third would end at 492, and the answer is
        // 2.
        if (y + advice_height(text, w) > y1) break;
        // Must match how `match` draws the notes (same text, size 10.5, width and gap of 7), or
        // the count and the drawing disagree.
        y += qtext::wrapped_height(text, 10.5f, w) + 7.0f;
    }
    return i;
}

// The notes from `from` on, as shown, each separated by an empty line.
inline std::string limits_after(const std::vector<std::string>& limits, std::size_t from) {
    std::string rest;
    // The separator goes in front of each note but the first, so the text has no blank line at
    // either end. With `from` at or past the end the result is empty.
    for (std::size_t k = from; k < limits.size(); ++k) rest += (k > from ? "\n\n" : "") + limit_text(limits[k]);
    return rest;
}

// Lays the column out with one running `y`: headline, numbered steps, then the starting rigs as
// rows of chips. The instrument word fills the sentences and also filters the rigs, so the chips
// match what the text talks about.
template <host::PanelHost H>
void start_here(H& host, Rect r, float X, float t, std::string_view track, ToskelUi& state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const std::string_view word = effective_instrument(state);
    float y = t + 2.0f;
    y += qtext::paragraph(p, fmt::format("Play your {} through the tone of a record.", word), 17.0f, pal::kText,
                          ImVec2(X, y), r.x1 - X);
    y += 18.0f;
    // The two branches differ in steps and in height, and only the second has its own load button;
    // the first points to the menu instead. Everything below follows from the `y` they leave.
    if (!state.painter_active) {
        y = step(X, r.x1, y, "Capture a record's tone in Korvane", "1",
                 fmt::format("Korvane, the free DAW, learns the {} tone of any song; saved rigs show up here.", word)) + 14.0f;
        y = step(X, r.x1, y, "Or load a NAM capture", "2",
                 "Any .nam amp, pedal or full-rig capture plays here, with the tone knobs around it: \"Load .nam "
                 "file\u2026\" under Load a capture, top right.") + 14.0f;
    } else {
        y = step(X, r.x1, y, "Drag over a section", "1",
                 fmt::format("On the waveform above, pick 3-20 s where the {} is most exposed (an intro riff, a "
                             "break, a solo), then Capture.", word)) + 14.0f;
        y = step(X, r.x1, y, "Or scan the whole song", "2",
                 fmt::format("Toskel finds where the {} plays and groups the stretches into rigs to pick from.", word)) + 14.0f;
        y = step(X, r.x1, y, "Or load a NAM capture", "3",
                 "Any .nam amp, pedal or full-rig capture plays here, with the tone knobs around it.") + 14.0f;
        // `y` already holds the 14-point gap after the step, so the button starts 8 points under
        // its text. It ends at y + 16, and the 26 added next leaves 10 points before the part
        // below.
        if (quorrel::btn({X + 28.0f, y - 6.0f, X + 146.0f, y + 16.0f}, "tq_nam_invite", "Load .nam file\u2026", false, true).clicked)
            open_nam_dialog(host, state);
        y += 26.0f;
    }
    quorrel::hline(p, X, r.x1, y + 4.0f);
    caption("OR PLAY A STARTING RIG", pal::kHeading, X, y + 25.0f);
    // Without a rig list the caption stands alone; the pointer is followed only past this check.
    if (!state.rigs) return;
    float x = X, cy = y + 40.0f;
    std::uint32_t index = 0;
    for (const RigRow& row : *state.rigs) {
        if (row.user || row.instrument != word) continue;
        const std::string text = chip_text(row.name);
        // 10 points of padding on each side. The text is measured at 11, between the 10.5 and 11.5
        // that `btn` uses for plain and highlighted labels, so a chip keeps its width when it
        // becomes selected and the row does not reflow.
        const float w = qtext::size_of(text, 11.0f).x + 20.0f;
        // Wraps when the chip would cross the right edge: at x 820 with width 90 and an edge at
        // 900, it moves to the next row. The second test leaves a chip wider than the whole row
        // where it is, instead of adding an empty row above it.
        if (x + w > r.x1 && x > X) {
            x = X;
            cy += 26.0f;
        }
        // Rows only go down, so once one would cross the bottom no later chip can fit and the rest
        // are left out.
        if (cy + 22.0f > r.y1) break;
        const bool selected = row.name == state.derived.name;
        // `index` tells the chips' ids apart under one shared name. Clicking the rig that is
        // already loaded sends no command, so it is not loaded again.
        if (quorrel::btn({x, cy, x + w, cy + 22.0f}, "tq_start", index, text, selected, true).clicked && !selected)
            host.command("toskel_load", nlohmann::json{{"track", track}, {"rig", row.name}});
        quorrel::hover_text(row.detail);
        x += w + 6.0f;
        // Counts only the chips drawn; skipped rigs use no index.
        ++index;
    }
}

// Stacks the capture's name, its description and the explanation, then hangs the cabinet switch
// and the load button below them. Each paragraph's height pushes down what follows, so long names
// or narrow columns do not overlap the controls.
template <host::PanelHost H>
void nam_capture(H& host, Rect r, float X, float t, std::string_view track, ToskelUi& state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float w = r.x1 - X;
    float y = t + 2.0f;
    y += qtext::paragraph(p, state.derived.name, 17.0f, pal::kText, ImVec2(X, y), w) + 8.0f;
    y += qtext::paragraph(p, state.derived.nam_about.value_or(""), 10.5f, pal::kSecondary, ImVec2(X, y), w) + 10.0f;
    y += qtext::paragraph(p,
                          "A NAM capture plays in place of Toskel's amp. Gain drives it harder or softer, Tightness "
                          "opens a low cut ahead of it, and the tone knobs and cabinet sit after it.",
                          10.5f, pal::kFaint, ImVec2(X, y), w);
    // Top of the cabinet block; the caption, switch, note and button below are all placed relative
    // to it.
    const float g = y + 18.0f;
    caption("CABINET AFTER THE CAPTURE", pal::kHeading, X, g + 3.0f);
    static constexpr std::string_view kCab[] = {"Add Toskel's", "None (in the capture)"};
    // Index 0 is the added cabinet and 1 is none; the command below maps the choice back with the
    // same order, so swapping the labels means changing both.
    const std::size_t shown = state.derived.cab_used ? 0 : 1;
    // `seg` answers only on a change, so one command goes out per switch. The marked segment
    // follows `cab_used`, and so moves only when the derived state does.
    if (const auto chosen = quorrel::seg({X, g + 16.0f, X + std::min(w, 260.0f), g + 40.0f}, "tq_nam_cab", kCab, shown, true))
        host.command("toskel_load", nlohmann::json{{"track", track}, {"cab", *chosen == 0}});
    const float h = qtext::paragraph(p, "Amp-only and preamp captures want a cabinet; full-rig captures already have one.",
                                     10.0f, pal::kFaint, ImVec2(X, g + 46.0f), w);
    // With g at 300 and a note 24 points high, the button starts at 300 + 46 + 24 + 18 = 388.
    const float b = g + 46.0f + h + 18.0f;
    if (quorrel::btn({X, b, X + 130.0f, b + 22.0f}, "tq_nam_again", "Load another .nam\u2026", false, true).clicked)
        open_nam_dialog(host, state);
}

// Needs a report: it is dereferenced without a check, and `tq_result` comes here only when there
// is one. The top part sits at fixed offsets from `t`; from the playing section on, positions
// follow the measured text.
inline void match(Rect r, float X, float t, ToskelUi& state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const ::toskel::rig::Report& R = *state.derived.report;
    const float x1 = r.x1;
    caption("HOW CLOSE", pal::kHeading, X, t + 6.0f);
    if (R.scored) {
        // The rectangle that comes back places "of 100" 8 points after the number, whether it has
        // one, two or three digits.
        const Rect n = qtext::line(p, fmt::format("{:.0f}", R.score), 44.0f, pal::kText, ImVec2(X - 2.0f, t + 40.0f),
                                   {quorrel::Align::start, quorrel::Align::centre});
        qtext::line(p, "of 100", 11.0f, pal::kFaint, ImVec2(n.x1 + 8.0f, t + 50.0f), {quorrel::Align::start, quorrel::Align::centre});
    } else {
        qtext::line(p, "Not scored", 22.0f, pal::kText, ImVec2(X - 1.0f, t + 34.0f), {quorrel::Align::start, quorrel::Align::centre});
        qtext::line(p, "judge it by ear with A/B", 10.5f, pal::kFaint, ImVec2(X, t + 56.0f),
                    {quorrel::Align::start, quorrel::Align::centre});
    }
    // The second column starts halfway, but at least 150 points in, to leave room for the score.
    // For a column 290 wide, half is 145, so the minimum applies and 140 points remain for the
    // bar.
    const float Xc = X + std::max((x1 - X) / 2.0f, 150.0f);
    caption("CONFIDENCE", pal::kHeading, Xc, t + 6.0f);
    bar(p, {Xc, t + 30.0f, Xc + std::min(x1 - Xc, 150.0f), t + 36.0f}, R.confidence >= 0.45 ? pal::kAccent : pal::kWarm,
        float(R.confidence));
    qtext::paragraph(p,
                     fmt::format("{}: {:.0f} % of what was read was the {}", confidence_word(R.confidence),
                                 100.0 * R.confidence, rig_instrument(state.derived)),
                     10.5f, pal::kSecondary, ImVec2(Xc, t + 44.0f), x1 - Xc);

    quorrel::hline(p, X, x1, t + 84.0f);
    caption("WHAT IS PLAYING", pal::kHeading, X, t + 105.0f);
    float y = t + 118.0f;
    // A learned tone gets an accent dot with a halo; otherwise the dot is smaller in effect, grey
    // and without one.
    if (state.derived.learned_mode != kNoLearned) {
        p->AddCircleFilled(ImVec2(X + 3.0f, y + 8.5f), 5.0f, quorrel::col(quorrel::with_alpha(pal::kAccent, 30)), 16);
        p->AddCircleFilled(ImVec2(X + 3.0f, y + 8.5f), 2.2f, quorrel::col(pal::kAccent), 10);
    } else {
        p->AddCircleFilled(ImVec2(X + 3.0f, y + 8.5f), 2.2f, quorrel::col(pal::kSecondary), 10);
    }
    const auto [title, detail] = playing(state.derived, rig_instrument(state.derived));
    // The texts are indented 16 points to clear the marker, and the limit notes below reuse this
    // width.
    const float w = x1 - X - 16.0f;
    y += qtext::paragraph(p, title, 12.5f, pal::kText, ImVec2(X + 16.0f, y), w) + 4.0f;
    y += qtext::paragraph(p, core::trim_ascii(detail), 10.5f, pal::kSecondary, ImVec2(X + 16.0f, y), w) + 6.0f;
    y += qtext::paragraph(p, facts_line(R), 10.0f, pal::kFaint, ImVec2(X + 16.0f, y), w);

    const float e = y + 14.0f;
    // The limits need at least one note and more than 30 points under the rule: with the bottom at
    // 600, `e` must be less than 570. Otherwise the section is left out, caption included.
    if (R.limits.empty() || !(e < r.y1 - 30.0f)) return;
    quorrel::hline(p, X, x1, e);
    caption("WHAT LIMITS IT", pal::kHeading, X, e + 21.0f);
    y = e + 34.0f;
    // Counted before drawing, so the loop stops in time and the remainder can be stated below the
    // last note.
    const std::size_t shown = limits_that_fit(R.limits, y, r.y1, w);
    for (std::size_t i = 0; i < shown; ++i) {
        p->AddLine(ImVec2(X, y + 7.5f), ImVec2(X + 6.0f, y + 7.5f), quorrel::col(pal::kFaint), 1.0f);
        y += qtext::paragraph(p, limit_text(R.limits[i]), 10.5f, pal::kSecondary, ImVec2(X + 16.0f, y), w) + 7.0f;
    }
    // With five limits and three shown, this line reads "2 more" and its hover text holds the last
    // two, so no limit is lost to a short panel.
    if (shown < R.limits.size()) {
        const Rect more = qtext::line(p, fmt::format("{} more", R.limits.size() - shown), 10.0f, pal::kFaint,
                                      ImVec2(X + 16.0f, y + 6.0f), {quorrel::Align::start, quorrel::Align::centre});
        hover_area(more, "tq_limits_more", limits_after(R.limits, shown));
    }
}

}  // namespace result

// [main thread, inside a frame] The results view in `rect`.
template <host::PanelHost H>
void tq_result(H& host, Rect rect, std::string_view track, ToskelUi& state) {
    const Derived& d = state.derived;
    // The caption takes the top 22 points, the same height `quorrel::section` reserves.
    const float W = rect.x1 - rect.x0, t = rect.y0 + 22.0f;
    // A report wins over a capture description when both are present. The dispatch at the end
    // tests the same conditions in the same order; change them together, or the caption names the
    // wrong view.
    caption(!d.report && !d.nam_about ? "START HERE" : !d.report ? "NAM CAPTURE" : "MATCH", pal::kHeading, rect.x0, rect.y0 + 6.0f);
    // The right column takes about a third of the width within limits: 1000 gives 340, 800 gives
    // 272 raised to 290, and 1200 gives 408 cut to 380.
    const float C = std::clamp(0.34f * W, 290.0f, 380.0f);
    const float X = rect.x1 - C;
    // The spectra get what is left after a 40-point gap: 620 of a width of 1000.
    spectra({rect.x0, t, X - 40.0f, rect.y1}, d, false);
    if (!d.report && !d.nam_about) result::start_here(host, rect, X, t, track, state);
    else if (!d.report) result::nam_capture(host, rect, X, t, track, state);
    else result::match(rect, X, t, state);
}

}  // namespace panels::toskel
