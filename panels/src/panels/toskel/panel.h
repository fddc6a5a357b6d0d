// The amp-capture player's panel: one frame of it, drawn into the editor's region from the plug-in model (whose
// state text is the rig) and the panel's UI state, turning clicks into parameter edits, text commands and
// requests through the panel host. A wide layout (top bar, source, results, tone knobs, the load card and the rig
// browser) and a compact one (top bar, score, plot and one row of knobs). Templates over the PanelHost concept.
// Depends on the panel's parts, the look's knob and the plug-in model.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "commands/model.h"
#include "panels/toskel/panel_common.h"
#include "panels/toskel/quorrel_knob.h"
#include "panels/toskel/result_view.h"
#include "panels/toskel/rig_browser.h"
#include "panels/toskel/spectra.h"
#include "panels/toskel/top_bar.h"

namespace panels::toskel {

// A layout's padded box and where its content starts.
struct Frame {
    bool compact = false;
    float left = 0, right = 0, top = 0, bottom = 0;  // padded
};

// [any thread] The layout of a panel rectangle: compact below 460 points high or 800 wide.
inline Frame layout_of(Rect r) {
    // Both limits are strict and test the raw rectangle before padding, so a panel of exactly 800
    // by 460 is still wide and one of 800 by 459 is compact.
    const bool compact = (r.y1 - r.y0) < 460.0f || (r.x1 - r.x0) < 800.0f;
    // A 1000 by 600 panel at the origin is wide and gets left 26, right 974, top 16 and bottom
    // 584.
    const float mx = compact ? 14.0f : 26.0f, my = compact ? 8.0f : 16.0f;
    return {compact, r.x0 + mx, r.x1 - mx, r.y0 + my, r.y1 - my};
}

namespace layout {

struct KnobSpec {
    std::string_view key, label;
};

// The order is tied to tone_row, which places knobs by index: the first three, the next four and
// the last two form its groups. Adding, removing or moving an entry means changing the group
// limits there too.
inline constexpr std::array<KnobSpec, 9> kWideKnobs{{{"input_db", "INPUT TRIM"},
                                                     {"gain", "GAIN"},
                                                     {"tight", "TIGHTNESS"},
                                                     {"bass", "BASS"},
                                                     {"mid", "MID"},
                                                     {"treble", "TREBLE"},
                                                     {"presence", "PRESENCE"},
                                                     {"cab_blend", "CABINET"},
                                                     {"level_db", "OUTPUT"}}};
// Same keys in the same order as the wide row, with shorter labels because the knobs can sit under
// 60 points apart.
inline constexpr std::array<KnobSpec, 9> kCompactNine{{{"input_db", "INPUT"},
                                                       {"gain", "GAIN"},
                                                       {"tight", "TIGHT"},
                                                       {"bass", "BASS"},
                                                       {"mid", "MID"},
                                                       {"treble", "TREBLE"},
                                                       {"presence", "PRES"},
                                                       {"cab_blend", "CAB"},
                                                       {"level_db", "OUTPUT"}}};
// Leaves out input_db, tight and cab_blend, so those three cannot be turned from the narrowest
// panels.
inline constexpr std::array<KnobSpec, 6> kCompactSix{{{"gain", "GAIN"},
                                                      {"bass", "BASS"},
                                                      {"mid", "MID"},
                                                      {"treble", "TREBLE"},
                                                      {"presence", "PRES"},
                                                      {"level_db", "OUTPUT"}}};

// [any thread] Why a tone knob changes nothing with this rig, or empty: the cabinet knob while a NAM capture plays
// with no cabinet after it.
inline std::string_view inactive_reason(const ToskelUi& state, std::string_view key) {
    // Both conditions are needed: without a NAM capture the knob is never reported as inactive,
    // whatever cab_used says.
    if (key == "cab_blend" && state.derived.nam_about && !state.derived.cab_used)
        return "No cabinet plays after this capture (\"None (in the capture)\"): choose \"Add Toskel's\" to use this "
               "knob.";
    return {};
}

// The wide tone row's knob centres: three groups (3, 4, 2) with 30-point gaps, centred in the column.
struct ToneRow {
    std::array<float, 9> x{};
    std::array<float, 2> gap_rule{};  // x of the rules between the groups
};
inline ToneRow tone_row(float left, float L) {
    // The 60 is the two group gaps; the rest of the column is split into nine equal pitches of at
    // most 132 points. With left 0 and L 600, P is 60.
    const float P = std::min((L - left - 60.0f) / 9.0f, 132.0f);
    // Half the row's full width is taken from the column's middle, so a row held at the 132-point
    // cap stays centred: for a column from 0 to 1400 it is 1248 wide and starts at 76.
    const float x0 = (left + L) / 2.0f - (9.0f * P + 60.0f) / 2.0f;
    ToneRow row;
    // The two comparisons add up to the number of gaps already passed: 0 for knobs 0 to 2, 1 for 3
    // to 6, 2 for 7 and 8. With P 60 and x0 0, knob 2 lands at 150, knob 3 at 240 and knob 7 at
    // 510.
    for (int k = 0; k < 9; ++k) row.x[std::size_t(k)] = x0 + P / 2.0f + float(k) * P + 30.0f * float((k >= 3) + (k >= 7));
    // Each rule sits in the middle of its gap, 15 points past the pitch of the knob before it: 195
    // and 465 in the same example.
    row.gap_rule[0] = x0 + 3.0f * P + 15.0f;
    row.gap_rule[1] = x0 + 7.0f * P + 30.0f + 15.0f;
    return row;
}

// Lays out two columns with a rule between them. For the source and the load card the painter is
// asked first, and the built-in content is drawn only when it answers false.
template <host::PanelHost H, class Painter>
void wide(H& host, Rect rect, const Frame& f, std::string_view track, ToskelUi& state, Painter& painter) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Rect top_bar{f.left, f.top, f.right, f.top + 30.0f};
    tq_top_bar(host, top_bar, track, state, false);
    const float B = top_bar.y1, T = B + 22.0f, Y = f.bottom;
    quorrel::hline(p, rect.x0, rect.x1, B + 11.0f);

    const float W = f.right - f.left;
    // The right column takes 26% of the width within 330 to 400 points, and the left one gets the
    // rest less a 52-point gutter. For a 1000-point panel W is 948, R is 330 and L is 592.
    const float R = std::clamp(0.26f * W, 330.0f, 400.0f);
    const float L = f.right - R - 52.0f;
    quorrel::vline(p, L + 26.0f, B + 11.0f, rect.y1);
    const float left = f.left;

    // Left column: source, results, tone.
    const float h = state.painter_active ? std::clamp(0.3f * (Y - T), 190.0f, 270.0f) : 130.0f;
    const Rect source{left, T, L, T + h};
    if (!painter(host, Part::Source, source, state)) {
        const std::string_view word = effective_instrument(state);
        caption("SOURCE", pal::kHeading, left, T + 6.0f);
        // Lines stop growing at 560 points so the text stays readable in a broad column.
        const float w = std::min(L - left, 560.0f);
        float y = T + 26.0f;
        // paragraph returns the height it used, so y moves down by the real number of wrapped
        // lines and the link below never overlaps the text.
        y += qtext::paragraph(p, fmt::format("Capture the {} tone of a record", word), 15.0f, pal::kText, ImVec2(left, y), w) + 10.0f;
        y += qtext::paragraph(p,
                              fmt::format("In Korvane, drop a song on a track, drag over a few seconds where the {} is "
                                          "exposed, and Toskel learns its amp and cabinet. Save the rig there and it "
                                          "shows up here, in Your rigs.",
                                          word),
                              10.5f, pal::kSecondary, ImVec2(left, y), w) + 20.0f;
        host::link(host, left, y, {0.0f, 0.5f}, "Open Korvane, the free DAW", maker_url(), "tq_open", pal::kAccent, pal::kText);
    }
    quorrel::hline(p, left, L, T + h + 20.0f);
    // The tone strip is fixed to the bottom 96 points and the source block to the top, so the
    // results area absorbs every change in height. In a panel 600 high with no active painter it
    // runs from 238 to 448.
    const float U = Y - 96.0f;
    quorrel::hline(p, left, L, U - 20.0f);
    tq_result(host, {left, T + h + 40.0f, L, U - 40.0f}, track, state);

    caption("TONE  \u00B7  ON TOP OF THE CAPTURED TONE", pal::kHeading, left, U + 6.0f);
    // The reset goes out as a command and no local value changes here; the knobs show it once the
    // model comes back with the new state.
    if (quorrel::btn({L - 56.0f, U - 3.0f, L, U + 16.0f}, "tq_reset", "Reset", false, true).clicked)
        host.command("toskel_set", nlohmann::json{{"track", track}, {"reset", true}});
    // This call takes no rectangle or id, so it has to come directly after the button it
    // describes, as in hover_area.
    quorrel::hover_text("Back to the tone as captured. One undo step.");
    const ToneRow row = tone_row(left, L);
    // The same index reads kWideKnobs and row.x, so the two must keep the same length.
    for (std::size_t k = 0; k < kWideKnobs.size(); ++k)
        quorrel::knob(host, kWideKnobs[k].key, kWideKnobs[k].label, row.x[k], U + 43.0f, 34.0f,
                      inactive_reason(state, kWideKnobs[k].key));
    for (float gx : row.gap_rule) quorrel::vline(p, gx, U + 43.0f - 12.0f, U + 43.0f + 12.0f);

    // Right column: the load card, then the rigs (or the host's candidates).
    const float x = L + 52.0f, xr = f.right;
    // The job height counts only while the painter is active. The 60% cap leaves room for the list
    // below: in a panel 600 high, Y - T is 516, so a card with a running job gets 309.6 points
    // instead of 340.
    const float card_h = std::min(state.painter_active ? (state.capture_job || state.second_job ? 340.0f : 226.0f) : 130.0f,
                                  0.6f * (Y - T));
    if (!painter(host, Part::LoadCard, Rect{x, T, xr, T + card_h}, state)) {
        caption("LOAD A CAPTURE", pal::kHeading, x, T + 6.0f);
        const float ph = qtext::paragraph(p,
                                          "Any .nam amp, pedal or full-rig capture (Neural Amp Modeler) plays here, "
                                          "with the tone knobs and cabinet around it.",
                                          10.5f, pal::kSecondary, ImVec2(x, T + 26.0f), xr - x);
        const float by = T + 26.0f + ph + 14.0f;
        // Opens the file dialog only; the chosen file arrives in a later reply under kPickNam,
        // which panel() turns into the load request.
        if (quorrel::btn({x, by, x + 170.0f, by + 28.0f}, "tq_nam_plug", "Load .nam file\u2026", true, true).clicked)
            open_nam_dialog(host, state);
    }
    quorrel::hline(p, x, xr, T + card_h + 20.0f);
    const float y0 = T + card_h + 40.0f;
    const Rect list{x, y0 + 22.0f, xr, Y};
    // Candidates are drawn by the painter alone, so without an active one there is nothing to
    // switch between and the rigs take the whole list area.
    if (!state.painter_active) {
        caption("RIGS", pal::kHeading, x, y0 + 6.0f);
        tq_rigs(host, list, track, state);
        return;
    }
    // A tab_choice of 2 means nothing has been picked yet: the tab then follows the data, showing
    // candidates when there are some and rigs otherwise. It is worked out each frame and not
    // stored, so the view can still change by itself until the user clicks a tab.
    const std::uint8_t tab = state.tab_choice == 2 ? (state.candidates ? 0 : 1) : state.tab_choice;
    caption(tab == 0 ? "FOUND IN THE SONG" : "RIGS", pal::kHeading, x, y0 + 6.0f);
    // The positions are the tab numbers: 0 is Candidates and 1 is Rigs.
    static constexpr std::string_view kTabs[] = {"Candidates", "Rigs"};
    // Storing the choice ends the automatic selection. tab keeps its value for the rest of this
    // frame, so the other list appears on the next one.
    if (const auto chosen = quorrel::seg({xr - 150.0f, y0 - 5.0f, xr, y0 + 15.0f}, "tq_tab", kTabs, tab, true)) {
        state.tab_choice = std::uint8_t(*chosen);
        state.rigs_scroll = 0.0f;
    }
    if (tab == 1) tq_rigs(host, list, track, state);
    else painter(host, Part::Candidates, list, state);
}

// Takes no painter: in this layout every part is drawn here, even when the painter is active.
template <host::PanelHost H>
void compact(H& host, Rect rect, const Frame& f, std::string_view track, ToskelUi& state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Derived& d = state.derived;
    const Rect top_bar{f.left, f.top, f.right, f.top + 30.0f};
    tq_top_bar(host, top_bar, track, state, true);
    const float B = top_bar.y1, T = B + 10.0f, Y = f.bottom, X0 = f.left, X1 = f.right, W = X1 - X0;
    quorrel::hline(p, rect.x0, rect.x1, B + 5.0f);

    // The score block takes 34% of the width within 150 to 230 points: W 600 gives 204, W 372
    // gives 150. The plot gets what remains.
    const float C = std::clamp(0.34f * W, 150.0f, 230.0f);
    const float tw = C - 8.0f;
    // Points into state, so it holds only while that job stays in place. A capture job takes
    // precedence over second_job when both are present.
    const JobStatus* job = state.capture_job ? &*state.capture_job : state.second_job ? &*state.second_job : nullptr;
    caption(job ? "CAPTURING" : !d.report ? "STARTING RIG" : "MATCH", pal::kHeading, X0, T + 5.0f);
    const auto centred = quorrel::Anchor{quorrel::Align::start, quorrel::Align::centre};
    if (job) {
        // A score of zero or less is shown as an ellipsis, so a job without a result yet does not
        // read as a score of 0.
        qtext::line(p, job->score > 0.0f ? fmt::format("{:.0f}", job->score) : std::string("\u2026"), 28.0f, pal::kText,
                    ImVec2(X0 - 1.0f, T + 30.0f), centred);
        qtext::clipped(p, stage_text(job->stage), 11.0f, pal::kSecondary, {X0, T + 44.0f, X0 + C - 6.0f, T + 56.0f});
        bar(p, {X0, T + 72.0f, X0 + C - 16.0f, T + 77.0f}, pal::kAccent, job->progress);
    } else if (!d.report && !d.nam_about) {
        const float h = qtext::paragraph(p, fmt::format("{} voicing, generic cabinet.", d.voicing_name), 11.5f, pal::kText,
                                         ImVec2(X0, T + 22.0f), tw);
        qtext::paragraph(p, "Expand to capture a tone from a song.", 10.5f, pal::kFaint, ImVec2(X0, T + 22.0f + h + 6.0f), tw);
    } else if (!d.report) {
        // The branch before this one has taken the case without nam_about, which is why it can be
        // dereferenced here without a test.
        const float h = qtext::paragraph(p, "NAM capture", 11.5f, pal::kText, ImVec2(X0, T + 22.0f), tw);
        qtext::paragraph(p, *d.nam_about, 10.5f, pal::kFaint, ImVec2(X0, T + 22.0f + h + 6.0f), tw);
    } else {
        const ::toskel::rig::Report& R = *d.report;
        if (R.scored) {
            // line returns the rectangle it drew, so "of 100" follows the number at 6 points
            // whether it has one digit or three.
            const Rect n = qtext::line(p, fmt::format("{:.0f}", R.score), 28.0f, pal::kText, ImVec2(X0 - 1.0f, T + 30.0f), centred);
            qtext::line(p, "of 100", 10.0f, pal::kFaint, ImVec2(n.x1 + 6.0f, T + 36.0f), centred);
        } else {
            qtext::line(p, "Not scored", 17.0f, pal::kText, ImVec2(X0, T + 30.0f), centred);
        }
        const auto [title, detail] = playing(d, effective_instrument(state));
        (void)detail;
        const float h = qtext::paragraph(p, title, 11.0f, pal::kSecondary, ImVec2(X0, T + 50.0f), tw);
        qtext::paragraph(p, fmt::format("confidence {}", confidence_word(R.confidence)), 10.0f, pal::kFaint,
                         ImVec2(X0, T + 50.0f + h + 4.0f), tw);
    }

    // The knob row starts 80 points above the bottom, but no higher than 60 below T, so on very
    // short panels the score block keeps its space and the knobs move down.
    const float S = std::max(Y - 80.0f, T + 60.0f);
    const Rect plot{X0 + C + 18.0f, T + 4.0f, X1, S};
    // S keeps the plot at least 56 points high, so it is narrow panels that lose it: C is 150
    // there, and W must be over 228.
    if (plot.y1 - plot.y0 > 30.0f && plot.x1 - plot.x0 > 60.0f) spectra(plot, d, true);
    quorrel::hline(p, X0, X1, S + 7.0f);
    // At W 540 nine knobs are 60 points apart; at 520 the row drops to six, about 87 apart.
    const bool nine = W > 520.0f;
    // The arrays differ in type, so both arms are turned into spans to give the conditional one
    // common type. The arrays are static, so the span cannot outlive them.
    const std::span<const KnobSpec> knobs = nine ? std::span<const KnobSpec>(kCompactNine) : std::span<const KnobSpec>(kCompactSix);
    const float pitch = W / float(knobs.size());
    for (std::size_t k = 0; k < knobs.size(); ++k)
        quorrel::knob(host, knobs[k].key, knobs[k].label, X0 + pitch * (float(k) + 0.5f), S + 30.0f, 28.0f,
                      inactive_reason(state, knobs[k].key));
}

}  // namespace layout

// [main thread, inside a frame] One frame of the panel in `rect`. `model` is the plug-in model whose state
// text is the rig, `edit_count` the state-edit count it was built at; `painter(host, part, rect, state)` may
// draw a part itself and answer true.
template <host::PanelHost H, class Painter>
void panel(H& host, Rect rect, std::string_view track, const commands::model::Plugin& model, ToskelUi& state,
           std::uint64_t edit_count, Painter&& painter) {
    // Clears what belonged to the previous plug-in before anything is derived or drawn, so a
    // half-typed name or a painter's value does not carry over. The rig list and the tab choice
    // are not reset here.
    if (model.id != state.model_id) {
        state.model_id = model.id;
        state.instrument_choice = 2;
        state.save_name.clear();
        state.painter_value = 0.0f;
        state.painter_text.reset();
        state.painter_note.reset();
    }
    // Must come before the painter and the layouts, which read state.derived. The demo outcome is
    // laid over the derived values, so it has to follow.
    derive(state.derived, model, edit_count);
    if (state.demo) demo_outcome(state.derived, *state.demo);
    // The answer to the backdrop call decides for the whole frame whether the painter counts as
    // active, which sets the heights of the source and the card and whether the tabs appear.
    state.painter_active = painter(host, Part::Backdrop, rect, state);

    // Gives an empty string when the value is not an object, the key is absent or its value is not
    // a string, so an unexpected reply only shortens the status message.
    const auto text_of = [](const nlohmann::json& v, const char* key) {
        const auto it = v.is_object() ? v.find(key) : v.end();
        return it != v.end() && it->is_string() ? it->template get<std::string>() : std::string();
    };
    // A failed request stores an empty list rather than none. With none, the test further down
    // would send the request again on every frame for as long as it kept failing.
    if (auto answer = host.reply(kRigsKey)) {
        state.rigs_requested = false;
        state.rigs = answer->ok() ? rig_rows(**answer) : std::vector<RigRow>{};
    }
    // Runs after the list reply so that, if both arrive in one frame, the list from before the
    // save is dropped and a new one requested below. On failure the typed name is kept for another
    // try.
    if (auto answer = host.reply(kSaveKey)) {
        if (answer->ok()) {
            state.rigs.reset();
            state.save_name.clear();
            host.status("Saved rig " + text_of(**answer, "saved"), false);
        } else {
            host.status(answer->error(), true);
        }
    }
    // A pick that fails is passed over without a message. The instrument is the one remembered
    // when the dialog opened, so changing the choice meanwhile does not affect this load.
    if (auto answer = host.reply(kPickNam); answer && answer->ok())
        host.request(kLoadNam, "toskel_load",
                     nlohmann::json{{"track", track}, {"file", **answer}, {"instrument", state.nam_instrument}});
    if (auto answer = host.reply(kLoadNam)) {
        if (answer->ok()) host.status("Loaded NAM capture " + text_of(**answer, "rig"), false);
        else host.status(answer->error(), true);
    }
    // rigs_requested covers the frames between the request and its reply, when rigs is still
    // empty; without it each of those frames would ask again.
    if (!state.rigs && !state.rigs_requested) {
        state.rigs_requested = true;
        host.request(kRigsKey, "toskel_rigs", nlohmann::json::object());
    }

    // Filled before either layout runs, because later items in a draw list paint over earlier
    // ones.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), quorrel::col(pal::kBackground));
    const Frame f = layout_of(rect);
    if (f.compact) layout::compact(host, rect, f, track, state);
    else layout::wide(host, rect, f, track, state, painter);
}

}  // namespace panels::toskel
