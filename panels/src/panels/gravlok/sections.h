// The drum sampler pad editor's sound sections, in three rows: pitch, level, filter and room send; envelope,
// play mode, reverse, mute, solo and choke group; the four-band EQ display with draggable handles, the
// compressor with its gain-reduction meter, the transient shaper and the saturation with its character. Raw
// mode greys the third row and covers it with a notice. Templates over the PanelHost concept. Depends on the
// panel's controls, the biquad design and the kit's frequency axis and meters.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dsp/biquad.h"
#include "panels/gravlok/controls.h"
#include "panels/kit/fmt.h"
#include "panels/kit/kitx.h"

namespace panels::gravlok {

// The axis ends at 24000 Hz because that is half of kEqRate, the highest frequency a response
// computed at 48 kHz can describe.
inline constexpr double kEqLow = 16.0, kEqHigh = 24000.0, kEqRate = 48000.0;

// The freq, gain and q members are field indices, used both on a pad's values and on the rows of
// st::pad_fields(), so both must keep the same field order.
struct EqBand {
    const char* name;
    std::uint8_t kind;  // the biquad design's filter kind
    std::size_t freq, gain;
    std::optional<std::size_t> q;  // none: 0.7
};
inline const std::array<EqBand, 4>& eq_bands() {
    namespace pf = st::pad_field;
    // A band's place in this table is also its section's place in eq_sections() and part of its
    // drag handle's id. The two shelves carry no q field, so eq_sections() designs them with the
    // fixed 0.7.
    static const std::array<EqBand, 4> bands{{{"Low shelf", 3, pf::eq_low_hz, pf::eq_low_db, std::nullopt},
                                              {"Bell 1", 2, pf::eq_mid1_hz, pf::eq_mid1_db, pf::eq_mid1_q},
                                              {"Bell 2", 2, pf::eq_mid2_hz, pf::eq_mid2_db, pf::eq_mid2_q},
                                              {"High shelf", 4, pf::eq_high_hz, pf::eq_high_db, std::nullopt}}};
    return bands;
}

// [any thread] The pad EQ's sections at 48 kHz: a flat section for a band within 0.005 dB of 0.
inline std::array<dsp::Biquad, 4> eq_sections(const st::PadValues& v) {
    std::array<dsp::Biquad, 4> out{};
    for (std::size_t b = 0; b < 4; ++b) {
        const EqBand& band = eq_bands()[b];
        out[b] = dsp::Biquad{};
        // The band stays at the default section when its gain is negligible, so its frequency and
        // Q have no effect on the curve until the gain leaves zero.
        if (std::abs(v[band.gain]) > 0.005)
            out[b].set(band.kind, float(kEqRate), float(v[band.freq]), band.q ? float(v[*band.q]) : 0.7f,
                       float(v[band.gain]));
    }
    return out;
}

// [any thread] The summed response in dB of the sections at a frequency.
inline double eq_response_db(const std::array<dsp::Biquad, 4>& sections, double f) {
    // The transfer function is evaluated on the unit circle at angle w, which runs from 0 to pi as
    // f goes from 0 to 24000 Hz.
    const double w = 2.0 * M_PI * f / kEqRate;
    double sum = 0.0;
    for (const dsp::Biquad& s : sections) {
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        // The imaginary parts of both numerator and denominator are taken with the sign dropped.
        // That is harmless here because only their squares are used.
        const double nr = b0 + b1 * std::cos(w) + b2 * std::cos(2 * w), ni = b1 * std::sin(w) + b2 * std::sin(2 * w);
        const double dr = 1.0 + a1 * std::cos(w) + a2 * std::cos(2 * w), di = a1 * std::sin(w) + a2 * std::sin(2 * w);
        // The ratio is a power, hence 10 times the logarithm rather than 20. The floor of 1e-12
        // keeps a deep null at -120 dB instead of minus infinity. Adding decibels is the same as
        // multiplying the gains of sections in series.
        sum += 10.0 * std::log10(std::max((nr * nr + ni * ni) / (dr * dr + di * di), 1e-12));
    }
    return sum;
}

// The EQ display's geometry: box, axis and gain scale.
struct EqView {
    Rect box;
    kitx::FreqAxis axis;
    // Position is logarithmic: 16 Hz falls on the left edge, 24000 Hz on the right, and about 620
    // Hz, their geometric mean, in the middle. Raising f to at least 1 keeps the logarithm finite
    // for zero or negative input; values below 16 Hz land left of the axis.
    float x(double f) const { return axis.rect.x0 + (axis.rect.x1 - axis.rect.x0) * float(std::log(std::max(f, 1.0) / kEqLow) / std::log(kEqHigh / kEqLow)); }
    // Exact inverse of x() within the axis, which handle dragging relies on to turn pixels back
    // into hertz. The axis must have a non-zero width.
    double freq(float x) const {
        return kEqLow * std::pow(kEqHigh / kEqLow, double(x - axis.rect.x0) / double(axis.rect.x1 - axis.rect.x0));
    }
    // 0 dB sits on the box's vertical centre and +18 or -18 dB stops 6 pixels short of the top or
    // bottom edge. Screen y grows downwards, so gain is subtracted.
    float y(double g) const {
        return (box.y0 + box.y1) / 2.0f - float(g / 18.0) * ((box.y1 - box.y0) / 2.0f - 6.0f);
    }
};
inline EqView eq_view(const Rect& box) {
    EqView v;
    v.box = box;
    // The 2 pixel inset at each side must match the one in eq_curve(), so that the first and last
    // curve points fall on the ends of the axis.
    v.axis.rect = {box.x0 + 2.0f, box.y0, box.x1 - 2.0f, box.y1};
    v.axis.lo = kEqLow;
    v.axis.hi = kEqHigh;
    return v;
}
// [any thread] The curve's points: N = max(floor(width) / 2, 16) segments, clamped to +-18 dB.
inline std::vector<ImVec2> eq_curve(const EqView& v, const std::array<dsp::Biquad, 4>& sections) {
    const float W = v.box.x1 - v.box.x0;
    // One segment covers about two pixels: a box 300 wide gets 150 segments and 151 points, while
    // a box 20 wide still gets 16.
    const int N = std::max(int(std::floor(W)) / 2, 16);
    std::vector<ImVec2> pts;
    pts.reserve(std::size_t(N) + 1);
    for (int i = 0; i <= N; ++i) {
        const float x = v.box.x0 + 2.0f + float(i) / float(N) * (W - 4.0f);
        // Each point's frequency is read back from its pixel position, so the points are evenly
        // spaced on screen and not in hertz.
        pts.emplace_back(x, v.y(std::clamp(eq_response_db(sections, v.freq(x)), -18.0, 18.0)));
    }
    return pts;
}
// The EQ handle's drag value: frequency in its thousands, gain shifted by 50.
inline double eq_pack(double f, double g) { return f * 1000.0 + g + 50.0; }
// Undoes eq_pack() and cuts the gain to tenths, towards zero. For 440 Hz at -3.27 dB the packed
// value is 440046.73, which splits into 440 and -3.2. The split needs a whole-number frequency and
// a gain from -50 up to, but not including, 950; otherwise one part spills into the other.
inline std::pair<double, double> eq_sent(double v) {
    const double f = std::trunc(v / 1000.0);
    return {f, std::trunc((v - 1000.0 * f - 50.0) * 10.0) / 10.0};
}

// [main thread, inside a frame] The sections below the velocity band: panel rectangle `r` (L, V.bottom + 8, R, B).
template <host::PanelHost H>
void gv_sections(H& host, GravlokUi& g, const Rect& r, std::string_view track, const dsp::gravlok::kit::PadDef& pad,
                 const st::PadValues& v) {
    namespace pf = st::pad_field;
    ImDrawList* p = ImGui::GetWindowDrawList();
    const std::uint8_t note = pad.note;
    p->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(pal::kCard), 3.0f);
    kit::inner_border(p, r, pal::kOutline, 3.0f);
    const float x0 = r.x0 + 8.0f, x1 = r.x1 - 8.0f, B = r.y1;
    const float T1 = r.y0 + 8.0f;
    // The three rows share the height equally but never shrink below 78 pixels. Under a panel
    // height of 264 they therefore keep their size and run past the bottom edge.
    const float rh = std::max((B - 6.0f - T1 - 16.0f) / 3.0f, 78.0f);
    const float T2 = T1 + rh + 4.0f, T3 = T2 + rh + 4.0f;
    // Knob size follows the row height within 24 to 40 pixels, and drop moves the knobs down by 40
    // percent of what is left over. A row of 78 gives knobs of 26 and a drop of 3.2.
    const float ks = std::clamp(rh - 52.0f, 24.0f, 40.0f);
    const float drop = std::max(rh - ks - 44.0f, 0.0f) * 0.4f;
    // Row 1 is nine units wide plus three gaps of 12 pixels, which is where the 36 comes from.
    // Changing the units in row1 means changing this divisor too.
    const float u = (x1 - x0 - 36.0f) / 9.0f;
    const bool raw = g.derived.state.raw;
    const auto title = [&](std::string_view t, float x, float top) { label(p, 0x100, t, pal::kMuted, x + 2.0f, top + 5.5f); };
    const auto vsep = [&](float x, float a, float b) { p->AddLine(ImVec2(x, a), ImVec2(x, b), col(pal::kOutline), 1.0f); };
    const auto hsep = [&](float top) { p->AddLine(ImVec2(x0, top - 4.0f), ImVec2(x1, top - 4.0f), col(pal::kOutline), 1.0f); };

    // Row 1.
    struct Group {
        const char* name;
        // Width in knob slots; in the tables below it equals the number of items, so a new item
        // needs its unit count raised as well.
        float units;
        std::vector<RowItem> items;
    };
    const Group row1[] = {{"PITCH", 2, {{pf::tune_st, "TUNE"}, {pf::cents, "FINE"}}},
                          {"AMP", 3, {{pf::level_db, "LEVEL"}, {pf::pan, "PAN"}, {pf::vel_sens, "VELOCITY"}}},
                          {"FILTER", 3, {{pf::highpass_hz, "LOW CUT"}, {pf::lowpass_hz, "HIGH CUT"}, {pf::resonance, "RES"}}},
                          {"SEND", 1, {{pf::room, "ROOM"}}}};
    float gx = x0;
    for (std::size_t i = 0; i < 4; ++i) {
        const float gw = u * row1[i].units;
        // The separator stands in the middle of the 12 pixel gap, and the first group has none.
        if (i > 0) vsep(gx - 6.0f, T1 + 4.0f, T1 + rh - 4.0f);
        title(row1[i].name, gx, T1);
        gv_row(host, g, {gx, T1 + 14.0f + drop, gx + gw, T1 + 14.0f + drop + rh}, track, note, row1[i].items, ks,
               pal::kAccent);
        gx += gw + 12.0f;
    }

    // Row 2.
    hsep(T2);
    // Switches are stored as doubles, so 0.5 is the dividing line between off and on.
    const bool gated = v[pf::gated] > 0.5;
    std::vector<RowItem> env{{pf::start_ms, "START"}, {pf::attack_ms, "ATTACK"}, {pf::hold_ms, "HOLD"}, {pf::decay_ms, "DECAY"}};
    // Release is offered only in gated mode. The row keeps its five-unit width either way, so the
    // controls to its right do not move when the mode changes.
    if (gated) env.push_back({pf::release_ms, "RELEASE"});
    title("ENVELOPE", x0, T2);
    gv_row(host, g, {x0, T2 + 14.0f + drop, x0 + 5.0f * u, T2 + 14.0f + drop + rh}, track, note, env, ks, pal::kAccent);
    const float xs = x0 + 5.0f * u + 18.0f;
    vsep(xs - 9.0f, T2 + 2.0f, T2 + rh - 6.0f);
    title("PLAYS", xs - 8.0f, T2);
    // The play area is capped at 420 pixels and split into two halves with 8 between them: mode
    // buttons left, toggles right. With 500 available, each half is 206 wide.
    const float w = (std::min(x1 - xs, 420.0f) - 8.0f) / 2.0f;
    // The order is the stored value: the picked index is sent directly as gated, 0 for one-shot
    // and 1 for gated.
    static const std::vector<std::string> kModes{"One-shot", "Gated"};
    if (const auto pick = kit::segmented({xs, T2 + 16.0f, xs + w, T2 + 38.0f}, {"gv_mode", std::to_string(note)}, kModes,
                                         gated ? 1 : 0, pal::kAccent))
        host.command("gravlok_pad_set",
                     nlohmann::json{{"track", track}, {"pad", note}, {"set", {{"gated", double(*pick)}}}});
    // Three toggles with two gaps of 6 fill the right half exactly.
    const float tw = (w - 12.0f) / 3.0f;
    const std::array<std::tuple<std::size_t, const char*, Rgb>, 3> toggles{
        {{pf::reverse, "Rev", pal::kAccent}, {pf::mute, "Mute", pal::kMuteColour}, {pf::solo, "Solo", pal::kSoloColour}}};
    for (std::size_t i = 0; i < 3; ++i) {
        const float tx = xs + w + 8.0f + (tw + 6.0f) * float(i);
        gv_toggle(host, g, {tx, T2 + 16.0f, tx + tw, T2 + 38.0f}, track, note, std::get<0>(toggles[i]),
                  std::get<1>(toggles[i]), std::get<2>(toggles[i]));
    }
    widgets::caps(p, ImVec2(xs, T2 + 58.0f), widgets::kLeftCentre, "CHOKE GROUP", pal::kMuted);
    std::vector<std::string> chokes;
    // A kit pad without a choke group and one with group 0 are different cases: the first reads
    // "none", the second is shown as 100.
    chokes.push_back(pad.choke ? fmt::format("Kit ({})", *pad.choke == 0 ? 100 : *pad.choke) : std::string("Kit (none)"));
    chokes.emplace_back("None");
    for (int i = 1; i <= 8; ++i) chokes.push_back(std::to_string(i));
    // List index is the stored choke value plus one: -1 follows the kit, 0 is no group, 1 to 8 are
    // groups. A stored 3 selects entry 4, labelled "3", and the command subtracts the one again.
    // Clamping before the cast keeps an out-of-range value from becoming a huge index.
    const std::size_t csel = std::size_t(std::clamp(std::round(v[pf::choke]) + 1.0, 0.0, 9.0));
    // The menu keeps at least 60 pixels of width when the play area is narrow.
    const float cx1 = std::max(xs + 1.4f * w, xs + 86.0f + 60.0f);
    if (const auto pick = kit::dropdown({xs + 86.0f, T2 + 48.0f, cx1, T2 + 68.0f}, {"gv_choke", std::to_string(note)},
                                        chokes, csel))
        if (*pick != csel)
            host.command("gravlok_pad_set",
                         nlohmann::json{{"track", track}, {"pad", note}, {"set", {{"choke", double(*pick) - 1.0}}}});

    // Row 3: EQ display.
    hsep(T3);
    const Rgb c = raw ? pal::kMuted : pal::kAccent;
    title("EQ", x0, T3);
    // The display takes 28 percent of the row, held between 180 and 300 pixels; a row of 900 gives
    // 252. The dynamics groups share whatever remains to its right.
    const Rect E{x0 + 2.0f, T3 + 16.0f, x0 + std::clamp((x1 - x0) * 0.28f, 180.0f, 300.0f), B - 10.0f};
    const EqView ev = eq_view(E);
    p->AddRectFilled(ImVec2(E.x0, E.y0), ImVec2(E.x1, E.y1), col(pal::kWell), 4.0f);
    // Curve, grid and handles are all drawn inside this clip, so a handle near an edge is cut off
    // there. The matching pop must come before the borders, one of which lies outside the box.
    p->PushClipRect(ImVec2(E.x0 + 1.0f, E.y0 + 1.0f), ImVec2(E.x1 - 1.0f, E.y1 - 1.0f), true);
    ev.axis.grid(p);
    p->AddLine(ImVec2(E.x0, ev.y(0)), ImVec2(E.x1, ev.y(0)), col({58, 62, 69}), 1.0f);
    // The curve is built from the pad values passed in, whereas the handles further down are drawn
    // from the drag state.
    const std::vector<ImVec2> curve = eq_curve(ev, eq_sections(v));
    kitx::fill_grad(p, curve, at_alpha(c, 63), at_alpha(c, 5), ev.y(0));
    p->AddPolyline(curve.data(), int(curve.size()), col(c), 0, 1.6f);
    const st::PadValues base = g.derived.base.pad(note);
    const auto& rows = st::pad_fields();
    for (std::size_t b = 0; b < 4; ++b) {
        const EqBand& band = eq_bands()[b];
        const double f = v[band.freq], gn = v[band.gain];
        const ImVec2 at(ev.x(f), ev.y(gn));
        // The id combines note and band, so each handle of each pad keeps its own interaction
        // state.
        const kit::Response resp =
            kit::interact(kit::id_of({"gv_eqh", std::to_string(note), std::to_string(b)}),
                          {at.x - 8.0f, at.y - 8.0f, at.x + 8.0f, at.y + 8.0f}, kit::kClick | kit::kDrag);
        const dsp::ParamSpec &fr = rows[band.freq], &gr = rows[band.gain];
        const auto mapping = [&](double vp, ImVec2 press, ImVec2 cur, bool fine) {
            // Splits the packed start value without cutting the gain to tenths, so the drag keeps
            // its full resolution.
            const double fp = std::floor(vp / 1000.0), gp = vp - 1000.0 * fp - 50.0;
            const double s = fine ? 0.25 : 1.0;
            // Vertical travel uses the same scale as EqView::y(), so the handle stays under the
            // pointer. In a box 112 high, 50 pixels make 18 dB: moving up 25 adds 9 dB, or 2.25 in
            // fine mode.
            const double gain = std::clamp(gp - double(cur.y - press.y) * s / double((E.y1 - E.y0) / 2.0f - 6.0f) * 18.0,
                                           gr.min, gr.max);
            // The offset is added in pixels and then converted back, so equal movements give equal
            // frequency ratios. Rounding to whole hertz afterwards is what lets eq_pack() hold
            // both numbers in one double.
            const float x = ev.x(fp) + float(double(cur.x - press.x) * s);
            const double freq = std::round(std::clamp(ev.freq(x), fr.min, fr.max));
            return eq_pack(freq, gain);
        };
        const widgets::Dragged d = widgets::drag_state(resp, mapping, eq_pack(f, gn));
        // Frequency and gain travel in one command under one gesture value, so a diagonal drag
        // updates both fields together. The values sent are the ones cut to tenths by eq_sent().
        if (const auto out = d.send()) {
            const auto [sf, sg] = eq_sent(out->first);
            host.command("gravlok_pad_set",
                         nlohmann::json{{"track", track},
                                        {"pad", note},
                                        {"set", {{std::string(fr.name), sf}, {std::string(gr.name), sg}}},
                                        {"gesture", out->second}});
        }
        // Restores both fields of the band from the base values; the Q of a bell is left as it is.
        if (resp.double_clicked)
            host.command("gravlok_pad_set",
                         nlohmann::json{{"track", track},
                                        {"pad", note},
                                        {"set", {{std::string(fr.name), base[band.freq]}, {std::string(gr.name), base[band.gain]}}}});
        // Decoded by hand instead of through eq_sent(), which would cut the gain to tenths and
        // make the handle move in steps.
        const double sf = std::trunc(d.shown / 1000.0), sg = d.shown - 1000.0 * sf - 50.0;
        const bool hot = resp.hovered || d.active;
        const ImVec2 hp(ev.x(sf), ev.y(sg));
        p->AddCircleFilled(hp, hot ? 5.5f : 4.5f, col(std::abs(sg) <= 0.05 ? pal::kNameHover : c), 16);
        p->AddCircle(hp, hot ? 5.5f : 4.5f, col(hot ? pal::kWhite : Rgb{10, 11, 12}), 16, 1.0f);
        if (hot)
            widgets::num(p, ImVec2(hp.x, hp.y - 12.0f), {0.5f, 1.0f}, fmt::format("{} {:+.1f} dB", kit::fmt_hz(sf), sg),
                         pal::kText, 9.0f);
        if (resp.hovered && !d.active)
            tip(fmt::format("{}: drag to move, Shift for fine, double-click for the mix's setting", band.name));
    }
    p->PopClipRect();
    kit::inner_border(p, E, {10, 11, 12}, 4.0f);
    kit::inner_border(p, {E.x0 - 1.0f, E.y0 - 1.0f, E.x1 + 1.0f, E.y1 + 1.0f}, {38, 41, 46}, 5.0f);

    // Row 3: dynamics.
    float xg = E.x1 + 16.0f;
    // Eight knob units remain after reserving two group gaps of 14, 16 for the meter, 74 for the
    // character menu and 6 for its margins. The floor of 1 keeps widths positive in a narrow
    // panel.
    const float unit = std::max((x1 - xg - 28.0f - 16.0f - 74.0f - 6.0f) / 8.0f, 1.0f);
    const float kd = std::max(ks * 0.9f, 24.0f);
    const float K = T3 + 14.0f + drop;
    const Group dyn[] = {{"COMPRESSOR", 5, {{pf::comp_threshold_db, "THRESH"}, {pf::comp_ratio, "RATIO"}, {pf::comp_attack_ms, "ATTACK"}, {pf::comp_release_ms, "RELEASE"}, {pf::comp_makeup_db, "MAKEUP"}}},
                         {"TRANSIENT", 2, {{pf::trans_attack_db, "PUNCH"}, {pf::trans_sustain_db, "SUSTAIN"}}},
                         {"SATURATION", 1, {{pf::drive, "DRIVE"}}}};
    for (std::size_t i = 0; i < 3; ++i) {
        // Only the compressor is widened, by the 16 pixels in which the 8 pixel meter stands
        // behind its five knobs.
        const float gw = unit * dyn[i].units + (i == 0 ? 16.0f : 0.0f);
        vsep(xg - 8.0f, T3 + 2.0f, B - 10.0f);
        title(dyn[i].name, xg - 6.0f, T3);
        gv_row(host, g, {xg, K, xg + unit * dyn[i].units, K + rh}, track, note, dyn[i].items, kd, c);
        if (i == 0) {
            const float gx0 = xg + 5.0f * unit + 4.0f;
            // The meter reads 0 for a note beyond the end of pad_gr, so a short or empty vector is
            // never indexed out of range.
            kitx::gr_meter(p, {gx0, K - 2.0f, gx0 + 8.0f, K + kd + 8.0f}, pal::kBusGr,
                           note < g.pad_gr.size() ? g.pad_gr[note] : 0.0f, 12.0f);
            widgets::caps(p, ImVec2(gx0 + 4.0f, K + kd + 16.0f), widgets::kCentre, "GR", pal::kMuted);
            // The small margin above 1 lets a ratio that is not exactly 1.0 still count as off.
            if (v[pf::comp_ratio] <= 1.001)
                widgets::caps(p, ImVec2(xg + 2.5f * unit, B - 14.0f), widgets::kCentre, "OFF AT RATIO 1", {74, 79, 87});
        }
        if (i == 2) {
            const float Kc = K + kd / 2.0f;
            // The list order is the stored sat_type, 0 to 3; reordering the names would change
            // what existing values select.
            static const std::vector<std::string> kChars{"Soft", "Tape", "Tube", "Hard"};
            const std::size_t sel = std::size_t(std::clamp(std::round(v[pf::sat_type]), 0.0, 3.0));
            widgets::caps(p, ImVec2(xg + unit + 6.0f, Kc - 17.0f), widgets::kLeftCentre, "CHARACTER", pal::kMuted);
            if (const auto pick = kit::dropdown({xg + unit + 4.0f, Kc - 10.0f, x1 - 2.0f, Kc + 10.0f},
                                                {"gv_sat", std::to_string(note)}, kChars, sel))
                if (*pick != sel)
                    host.command("gravlok_pad_set", nlohmann::json{{"track", track}, {"pad", note}, {"set", {{"sat_type", double(*pick)}}}});
        }
        xg += gw + 14.0f;
    }
    if (raw) {
        // The cover has to be painted last to lie over the row. It is partly transparent, so the
        // greyed controls show through, and it is drawing only: the EQ handles and character menu
        // have already handled their input.
        p->AddRectFilled(ImVec2(x0 - 2.0f, T3 - 2.0f), ImVec2(x1 + 2.0f, B - 4.0f), col({11, 13, 15, 183}), 3.0f);
        const char* notice = "RAW  \xC2\xB7  pad processing bypassed: the sample as recorded";
        const float nw = wx::text_width(notice, 11.5f) + 24.0f;
        const float mx = (x0 + x1) / 2.0f, my = (T3 + B - 4.0f) / 2.0f;
        const Rect nb{mx - nw / 2.0f, my - 13.0f, mx + nw / 2.0f, my + 13.0f};
        p->AddRectFilled(ImVec2(nb.x0, nb.y0), ImVec2(nb.x1, nb.y1), col(pal::kNameNormal), 3.0f);
        p->AddRect(ImVec2(nb.x0, nb.y0), ImVec2(nb.x1, nb.y1), col(pal::kOutline), 3.0f, 0, 1.0f);
        widgets::text(p, ImVec2(mx, my), widgets::kCentre, notice, pal::kText, 11.5f);
    }
}

}  // namespace panels::gravlok
