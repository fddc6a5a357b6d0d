// The vocoder's panel: a band display of the voice's band envelopes over the carrier's band levels with the gate
// and consonant lamps, the sung and played notes, a grid of the key's twelve notes, the carrier and notes
// controls, the knobs and the synth's settings. Drawn each frame from the parameters and the vocoder's meter
// tap; it changes the plug-in only through the panel host (parameter edits, and the "vocoder" command from
// session controls). Templates over the PanelHost concept. Depends on the panel kit, the vocal tools' scales
// and the meter tap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "dsp/tap/fx_tap.h"
#include "dsp/tune/scale.h"
#include "panels/dravi/ui_state.h"
#include "panels/host/link.h"
#include "panels/host/panel_host.h"
#include "panels/kit/controls.h"
#include "panels/kit/fmt.h"
#include "panels/kit/param.h"
#include "panels/kit/text.h"
#include "panels/kit/ui.h"

namespace panels::dravi {

// [main thread] The plug-in's mark: a dot and three arcs opening to the right.
void mark(ImDrawList* dl, Rgb colour, float x, float y);
// [main thread] A small spaced label; the low byte of `align` places x (0 left, 1 centre, 2 right), the high
// byte y (0 top, 1 centre, 2 bottom).
Rect label(ImDrawList* dl, unsigned align, std::string_view text, Rgb colour, ImVec2 position);

// What a frame read from the parameters and the tap, for drawing.
struct Readout {
    int carrier = 0, notes = 0, chord = 0;
    std::size_t key = 0, scale = 0;
    dsp::tune::NoteMask in_key{};
    // Set from band_count, so it lies between 8 and 32 after a read; drawing loops run to this
    // count, not to kBands.
    std::size_t bands = 8;
    // `speaks` means an outside carrier is in use instead of the built-in synth; `consonant` is
    // only set while `gate` is.
    bool speaks = false, gate = false, consonant = false;
    float played = 0.0f;
    // One bit per pitch class: bit 0 is the class of kNoteNames[0], bit 11 that of the last name.
    std::uint32_t sounding = 0;
    std::array<std::array<float, kBands>, 5> trail{};  // carrier levels 4, 8, 12, 16 and 20 frames back
};

// A value field of the bottom rows: its parameter, its label and its value format.
struct Field {
    std::string_view key, label;
    kit::Fmt format;
};
// The order here is the drawing order, because field_cell places a field by its index. When the
// cells take two rows, the first half, rounded up, goes on the upper one.
inline constexpr std::array<Field, kFieldCount> kFields{{{"detune", "DETUNE", kit::Fmt::Percent},
                                                         {"noise", "BREATH", kit::Fmt::Percent},
                                                         {"snap", "SNAP", kit::Fmt::Percent},
                                                         {"glide_ms", "GLIDE", kit::Fmt::Ms},
                                                         {"attack_ms", "ATTACK", kit::Fmt::Ms},
                                                         {"sharpness", "SHARP", kit::Fmt::Percent},
                                                         {"low_hz", "LOW", kit::Fmt::Hz},
                                                         {"high_hz", "HIGH", kit::Fmt::Hz},
                                                         {"gate_db", "GATE", kit::Fmt::Db},
                                                         {"width", "WIDTH", kit::Fmt::Percent},
                                                         {"output_db", "OUTPUT", kit::Fmt::Db}}};

// [main thread] The notes switch's labels for a switch in `rect`: the names, or the short ones when some name
// would not show whole in its segment.
inline const std::vector<std::string>& note_source_labels(const Rect& rect) {
    // Built once and kept for the program's life, so the returned reference stays valid after the
    // call.
    static const std::vector<std::string> names(kNoteSources.begin(), kNoteSources.end());
    static const std::vector<std::string> short_names(kNoteSourcesShort.begin(), kNoteSourcesShort.end());
    // It is all or nothing: one name too wide for its segment switches every segment to the short
    // form, so the two styles never mix.
    const bool fit = std::all_of(names.begin(), names.end(),
                                 [&](const std::string& s) { return kit::segment_fits(rect, names.size(), s); });
    return fit ? names : short_names;
}

namespace detail {

inline int clamped(double v, int lo, int hi) {
    // A NaN or infinite value becomes `lo`. The clamp is done in double before the cast, since
    // converting an out-of-range double to int is undefined. With limits 0 and 12, 12.6 rounds to
    // 13 and comes back as 12.
    const double r = std::isfinite(v) ? std::round(v) : double(lo);
    return int(std::clamp(r, double(lo), double(hi)));
}

inline std::vector<std::string> strings(std::span<const std::string_view> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

inline void fill(ImDrawList* dl, float x0, float y0, float x1, float y1, Rgb c, float radius = 0.0f) {
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), theme::packed(c), radius);
}

template <host::PanelHost H>
void send_edits(H& host, std::initializer_list<host::Edit> edits) {
    // The edits are copied into a vector to get contiguous storage for the span, and go out in one
    // send so that related parameters travel together.
    const std::vector<host::Edit> list(edits);
    host.send(std::span<const host::Edit>(list), std::nullopt);
}

// Reads the parameters and the tap and moves the meters one frame on.
template <host::PanelHost H>
Readout read(H& host, DraviUi& ui, const Session* session, dsp::tap::FxTap* tap, float dt) {
    Readout o;
    // Here only zero against nonzero matters to the drawing code's choice of carrier; which track
    // it is comes from the session.
    o.carrier = std::max(detail::clamped(host.model("carrier"), 0, 1 << 20), 0);
    o.notes = detail::clamped(host.model("notes"), 0, 3);
    o.chord = detail::clamped(host.model("chord"), 0, 5);
    // Without a session the panel's own key and scale parameters are the answer. With one,
    // resolve_key weighs them against the project's key and scale, so the values shown can differ
    // from the parameters.
    if (!session) {
        o.key = std::size_t(detail::clamped(host.model("key"), 0, 11));
        o.scale = std::size_t(detail::clamped(host.model("scale"), 0, 12));
    } else {
        dsp::ParamMap map;
        // Parameters the host has no spec for are left out of the map instead of being entered
        // with a made-up value.
        for (std::string_view k : {"follow_project", "key", "scale"})
            if (host.spec(k)) map.emplace(std::string(k), host.model(k));
        const dsp::tune::KeyScale ks = dsp::tune::resolve_key(map, session->key, session->scale);
        // Both results are used as indexes later, the key into the note names and the scale into
        // the panel's scale list, so they are brought into range here.
        o.key = ks.key % 12;
        o.scale = std::min<std::size_t>(ks.scale, kPanelScales - 1);
    }
    o.in_key = dsp::tune::allowed_notes(o.key, o.scale);
    o.bands = band_count(tap ? std::optional<float>(tap->meter(kSlotBands)) : std::nullopt, host.model("bands"));

    // Ring 0 holds the voice bands and ring 1 the carrier bands, so both must exist. Otherwise the
    // meters keep their last values and the trail stays at zero.
    if (tap && tap->ring_count() > 1) {
        frames(tap->ring(0), 1, ui.scratch);
        for (std::size_t b = 0; b < kBands; ++b) ui.voice[b] = meter_step(ui.voice[b], lev(ui.scratch[b]), dt);
        // Twenty-one frames are the newest plus the twenty before it, oldest first, so the newest
        // starts at index 20 * kBands. The scratch buffer is reused, which is why the voice is
        // consumed before this call.
        frames(tap->ring(1), 21, ui.scratch);
        const std::size_t newest = 20 * kBands;
        for (std::size_t b = 0; b < kBands; ++b) {
            ui.carrier[b] = meter_step(ui.carrier[b], lev(ui.scratch[newest + b]), dt);
            // Trail entry k - 1 reads frame 20 - 4k: k = 1 takes frame 16, four frames back, and k
            // = 5 takes frame 0, twenty back. These levels are raw, without the meter's slow fall.
            for (std::size_t k = 1; k <= 5; ++k) o.trail[k - 1][b] = lev(ui.scratch[(20 - 4 * k) * kBands + b]);
        }
    }
    // The timer runs down first and is then refilled, so a frame with a sung note leaves a full
    // half second. The note therefore stays on show for 0.5 s after the singing stops, and `held`
    // keeps its value beyond that.
    ui.hold = std::max(ui.hold - dt, 0.0f);
    if (tap && tap->meter(kSlotSung) > 1.0f) {
        ui.held = tap->meter(kSlotSung);
        ui.hold = 0.5f;
    }
    o.gate = tap && tap->meter(kSlotGate) > 0.5f;
    // Testing the gate first also guards the pointer, because `o.gate` can only be true when there
    // is a tap.
    o.consonant = o.gate && tap->meter(kSlotConsonant) > 0.4f;
    o.played = tap ? tap->meter(kSlotPlayed) : 0.0f;
    const float mask = tap ? tap->meter(kSlotClasses) : 0.0f;
    // The set of sounding classes arrives as a float. NaN, infinity and values not above zero
    // become an empty set before the conversion, and 4095 is the largest value twelve bits can
    // hold.
    o.sounding = std::isfinite(mask) && mask > 0.0f ? std::uint32_t(std::min(mask, 4095.0f)) : 0;
    o.speaks = sidechain_speaks(o.carrier, session);
    return o;
}

}  // namespace detail

// [main thread, inside a frame] One frame of the panel in `rect`. `session` is a multi-track host's view (null in
// the plug-in editor); `track` the panel's track id ("plugin" there).
template <host::PanelHost H>
void panel(H& host, const Rect& rect, DraviUi& ui, std::string_view track = "plugin",
           const Session* session = nullptr) {
    using nlohmann::json;
    // A different track starts from a fresh state, so meter levels and the held note of the
    // previous track do not carry over. This has to happen before the read below, which updates
    // that state.
    if (ui.track != track) {
        ui = DraviUi{};
        ui.track = std::string(track);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    detail::fill(dl, rect.x0, rect.y0, rect.x1, rect.y1, kBackground);
    const Layout L = layout_of(rect);
    // Capping the step at 0.1 s keeps one long stall from using up the whole half-second hold of
    // the sung note.
    const float dt = std::min(ImGui::GetIO().DeltaTime, 0.1f);
    // The shared pointer is held for the whole frame, which keeps the tap alive while read works
    // through the raw pointer.
    const std::shared_ptr<dsp::tap::FxTap> tap = host.tap();
    // Called once per frame, since each call advances the meters and the hold timer by `dt`.
    const Readout o = detail::read(host, ui, session, tap.get(), dt);
    const bool held_shows = ui.hold > 0.0f;
    const std::string tid(track);

    // Header.
    {
        const float y = L.top + L.header / 2.0f - 4.0f;
        mark(dl, kAccent, L.left + 12.0f, y);
        const Rect title = label(dl, 0x100, "DRAVI", kTitle, ImVec2(L.left + 30.0f, y));
        StatusInputs in{o.carrier, o.notes, o.chord, o.key, o.scale, host.model("root"), session};
        widgets::text(dl, ImVec2(title.x1 + 14.0f, y), widgets::kLeftCentre, status_sentence(in), kSecondary, 11.5f);
        // `edge` is where the next readout from the right ends. The played note moves it left by
        // its own measured width plus a gap; if that note is not shown, the sung note takes the
        // right edge.
        float edge = L.right;
        // The played note belongs to the built-in synth, so it is left out when an outside carrier
        // speaks.
        if (!o.speaks && o.played > 1.0f) {
            const Rect n = widgets::num(dl, ImVec2(L.right, y), widgets::kRightCentre, note_name(o.played), kAccent, 12.0f);
            const Rect l = label(dl, 0x102, "PLAYS", kDim, ImVec2(n.x0 - 6.0f, y));
            edge = l.x0 - 16.0f;
        }
        if (held_shows) {
            const Rect n = widgets::num(dl, ImVec2(edge, y), widgets::kRightCentre, note_name(ui.held), kSung, 12.0f);
            label(dl, 0x102, "SUNG", kDim, ImVec2(n.x0 - 6.0f, y));
        }
    }

    // Band display.
    const Rect& d = L.display;
    {
        detail::fill(dl, d.x0, d.y0, d.x1, d.y1, kDisplay, 4.0f);
        // The clip is one pixel inside the frame, because axis_x lets bars run a little past the
        // axis ends.
        dl->PushClipRect(ImVec2(d.x0 + 1.0f, d.y0 + 1.0f), ImVec2(d.x1 - 1.0f, d.y1 - 1.0f), true);
        const float it = d.y0 + 8.0f, ib = d.y1 - 16.0f;
        // The voice gets the upper 44 % and the carrier the rest. The half pixel centres the
        // one-pixel line on a pixel row: from 100 to 200 the line lies at 144.5.
        const float mid = std::round(it + (ib - it) * 0.44f) + 0.5f;
        // Keeps lo positive and hi above it, which the logarithmic axis needs: equal limits would
        // make it divide by log(1), which is zero.
        const double lo = std::max(host.model("low_hz"), 1.0), hi = std::max(host.model("high_hz"), lo * 1.001);
        const float x0 = d.x0 + 12.0f, W = (d.x1 - 12.0f) - x0;
        const auto xf = [&](double f) { return axis_x(f, lo, hi, x0, W); };
        for (double f : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
            // Lines within about 5 % of either limit are skipped, so their numbers do not crowd
            // the ends. With lo at 100, the 100 Hz line is dropped because it is not above 105.
            if (!(1.05 * lo < f && f < 0.95 * hi)) continue;
            const float x = std::round(xf(f)) + 0.5f;
            dl->AddLine(ImVec2(x, it), ImVec2(x, ib), theme::packed(premul(kGridLine, kGridLine.a)), 1.0f);
            const std::string text = f < 1000.0 ? fmt::format("{}", int(f)) : fmt::format("{}k", int(f / 1000.0));
            widgets::num(dl, ImVec2(xf(f), d.y1 - 8.0f), widgets::kCentre, text, kDim, 8.0f);
        }
        const std::size_t count = o.bands;
        // Uses the same limits, origin and width as the grid lines, so a bar stands at its band's
        // frequency on the axis.
        const std::array<Bar, kBands> at = bars(count, lo, hi, host.model("formant"), x0, W);
        const float H2 = ib - mid;
        static constexpr std::array<int, 5> kTrailAlpha{21, 18, 15, 12, 9};
        for (std::size_t b = 0; b < count; ++b) {
            const float half = at[b].half;
            // Colours run over the bands actually in use; the lower bound of 1 avoids dividing by
            // zero for a single band.
            const Rgb cb = run_color(float(b) / float(std::max<std::size_t>(count - 1, 1)));
            const float vx = at[b].voice_x;
            // Leaves 4 pixels of headroom at full level, and at least one pixel so that a silent
            // band still shows where it is.
            const float vh = std::max((mid - it - 4.0f) * ui.voice[b], 1.0f);
            detail::fill(dl, vx - half, mid - 1.0f - vh, vx + half, mid - 1.0f,
                         theme::alpha(kSung, 0.55f * ui.voice[b] + 0.3f), 1.0f);
            const float cx = at[b].carrier_x;
            // Older levels are drawn lower and fainter, each 7 % of the lower half further down.
            // Even the fifth at full level ends at 0.35 + 0.62 = 0.97 of that half, just past
            // which the panel's lower margin begins.
            for (std::size_t k = 1; k <= 5; ++k) {
                const float hk = 0.62f * H2 * o.trail[k - 1][b];
                if (hk <= 1.5f) continue;
                const float y = mid + 1.0f + 0.07f * float(k) * H2;
                detail::fill(dl, cx - half, y, cx + half, y + hk, premul(cb, kTrailAlpha[k - 1]), 1.0f);
            }
            // Drawn after the trail so the current level covers it. Below half a pixel a faint
            // two-pixel stub takes its place, marking the band.
            const float ch = 0.62f * H2 * ui.carrier[b];
            if (ch <= 0.5f)
                detail::fill(dl, cx - half, mid + 1.0f, cx + half, mid + 3.0f, premul(cb, 89), 1.0f);
            else
                detail::fill(dl, cx - half, mid + 1.0f, cx + half, mid + 1.0f + ch,
                             theme::alpha(cb, 0.45f * ui.carrier[b] + 0.55f), 1.0f);
        }
        dl->AddLine(ImVec2(d.x0, mid), ImVec2(d.x1, mid), theme::packed(kMidLine), 1.0f);
        label(dl, 0x100, "VOICE", premul(kVoiceLabel, kVoiceLabel.a), ImVec2(x0, d.y0 + 14.0f));
        const char* carrier_label = !o.speaks ? "SYNTH, SHAPED" : session ? "CARRIER TRACK, SHAPED" : "CARRIER INPUT, SHAPED";
        label(dl, 0x100, carrier_label, premul(kCarrierLabel, kCarrierLabel.a), ImVec2(x0, d.y1 - 26.0f));
        const float ly = d.y0 + 14.0f;
        // Placed from the right edge inwards: the measured left side of this label positions its
        // own lamp and then the consonant label, so the order of these calls matters.
        const Rect g = label(dl, 0x102, "GATE OPEN", o.gate ? kGate : kDim, ImVec2(d.x1 - 12.0f, ly));
        dl->AddCircleFilled(ImVec2(g.x0 - 7.0f, ly), 2.5f, theme::packed(o.gate ? kGate : kMidLine));
        const Rect c = label(dl, 0x102, "CONSONANT", o.consonant ? kConsonant : kDim, ImVec2(g.x0 - 22.0f, ly));
        dl->AddCircleFilled(ImVec2(c.x0 - 7.0f, ly), 2.5f, theme::packed(o.consonant ? kConsonant : kMidLine));
        // The clip ends before the border is drawn, since the border lies on the outermost pixel
        // that the clip cuts off.
        dl->PopClipRect();
        dl->AddRect(ImVec2(d.x0, d.y0), ImVec2(d.x1, d.y1), theme::packed(kBorder), 4.0f, 0, 1.0f);
    }

    // Notes grid (wide only).
    if (L.wide) {
        const float x1 = d.x1 + 14.0f;
        // With an outside carrier or MIDI notes the key does not limit what is heard, so the whole
        // grid is drawn as in key.
        const bool all = o.speaks || o.notes == kMidi;
        label(dl, 0, all ? "NOTES" : "NOTES IN KEY", kDim, ImVec2(x1, d.y0 + 6.0f));
        const float cw = (L.right - x1) / 3.0f;
        // Four rows share the height left under the caption, up to 34 pixels each.
        const float rh = std::min((d.y1 - (d.y0 + 18.0f)) * 0.25f, 34.0f);
        // The remainder of a negative number is negative in C++, so 12 is added and the remainder
        // taken again: -1 gives 11.
        const std::size_t held_pc = std::size_t(((std::lround(ui.held) % 12) + 12) % 12);
        for (std::size_t i = 0; i < 12; ++i) {
            // The grid starts on the key's own note and runs upwards, three to a row: with key 9,
            // cell 0 is class 9 and cell 3 is class 0.
            const std::size_t pc = (o.key + i) % 12;
            const float cx = x1 + cw * float(i % 3), cy = d.y0 + 18.0f + rh * float(i / 3);
            const float cx1 = cx + cw - 4.0f, cy1 = cy + rh - 4.0f;
            const bool in_key = all || o.in_key[pc];
            // The shift binds tighter than the `&`, so this picks the single bit of this pitch
            // class.
            const bool sounding = !o.speaks && (o.sounding >> pc & 1u);
            Rgb fill = in_key ? kInKey : kBackground, border = in_key ? kMidLine : kBorder, text = in_key ? kSecondary : kDim;
            if (sounding) {
                // The colour follows the cell's place above the key note, not the pitch class, so
                // it shifts with the key.
                const Rgb run = run_color(float(i) / 11.0f);
                fill = premul(run, 216);
                border = run;
                text = kBackground;
            }
            detail::fill(dl, cx, cy, cx1, cy1, fill, 3.0f);
            dl->AddRect(ImVec2(cx, cy), ImVec2(cx1, cy1), theme::packed(border), 3.0f, 0, 1.0f);
            widgets::text(dl, ImVec2((cx + cx1) / 2.0f, (cy + cy1) / 2.0f), widgets::kCentre, kNoteNames[pc], text, 11.0f);
            if (held_shows && pc == held_pc) detail::fill(dl, cx + 4.0f, cy + 2.0f, cx1 - 4.0f, cy + 4.0f, kSung, 1.0f);
        }
    }

    // Controls row.
    {
        const float y0 = L.anchor - 84.0f, y1 = L.anchor - 62.0f, ym = (y0 + y1) / 2.0f;
        // One unit is a hundredth of the row after six gaps of 6 pixels. The fullest row, a held
        // chord with the project toggle, uses 24 + 24 + 13 + 8 + 7 + 15 + 9 = 100 units in seven
        // controls and so fills it exactly.
        const float u = (L.right - L.left - 36.0f) / 100.0f;
        float x = L.left;
        // Each call hands out a box and moves the row's position on, so call it once per control,
        // in left-to-right order, and only for controls that are drawn.
        const auto next = [&](float width) {
            const Rect r{x, y0, x + width, y1};
            x += width + 6.0f;
            return r;
        };
        const Rect carrier_box = next(24.0f * u);
        if (!session) {
            static const std::vector<std::string> kItems{"Carrier: built-in synth", "Carrier: sidechain input"};
            if (const auto k = kit::dropdown(carrier_box, {"dravi_carrier", tid}, kItems, std::size_t(o.carrier)))
                detail::send_edits(host, {{"carrier", double(*k)}});
        } else {
            // Item 0 is the synth and track i is item i + 1, an offset undone when a choice is
            // sent. If the chosen carrier is not among the tracks, item 0 stays selected.
            std::vector<std::string> items{"Carrier: built-in synth"};
            std::size_t selected = 0;
            for (std::size_t i = 0; i < session->tracks.size(); ++i) {
                items.push_back(fmt::format("Carrier: {}", session->tracks[i].name));
                if (o.carrier != 0 && session->carrier && session->tracks[i].id == *session->carrier && selected == 0)
                    selected = i + 1;
            }
            // Track routing goes out as a command, unlike the plug-in editor's choice above, which
            // is a plain parameter edit.
            if (const auto k = kit::dropdown(carrier_box, {"dravi_carrier", tid}, items, selected))
                host.command("vocoder", json{{"target", tid},
                                             {"carrier_from", *k == 0 ? std::string("none") : session->tracks[*k - 1].id}});
        }
        // An outside carrier brings its own pitch, so the note controls give way to a routing
        // hint.
        if (o.speaks) {
            widgets::text(dl, ImVec2(carrier_box.x1 + 12.0f, ym), widgets::kLeftCentre,
                          session ? "Taken before that track's fader: pull it down if it should only be heard here."
                                  : "Route an instrument to Dravi's sidechain (Carrier) input; the voice goes in the main input.",
                          kDim, 11.0f);
        } else {
            const Rect seg = next(24.0f * u);
            if (const auto k = kit::segmented(seg, {"seg", "plugin", "notes"}, note_source_labels(seg), std::size_t(o.notes),
                                              kAccent))
                detail::send_edits(host, {{"notes", double(*k)}});
            if (o.notes == kMidi && !session) {
                const Rect a = widgets::text(dl, ImVec2(seg.x1 + 8.0f, ym), widgets::kLeftCentre, "Notes: from the host",
                                             kSecondary, 11.0f);
                const Rect b = widgets::text(dl, ImVec2(a.x1 + 14.0f, ym), widgets::kLeftCentre,
                                             "Chords read from the song:", kDim, 11.0f);
                host::link(host, b.x1 + 5.0f, ym, {0.0f, 0.5f}, "Open in Korvane", maker_url(), "chords", kSecondary, kTitle);
            } else if (o.notes == kMidi) {
                std::vector<std::string> items{"Notes: keyboard, live"};
                // Holds only the tracks with notes, in the order of their menu items. Entry n is
                // item n + 1, because item 0 is the live keyboard. The pointers lead into the
                // session's track list and serve this frame only.
                std::vector<const Track*> note_tracks;
                std::size_t selected = 0;
                for (const Track& t : session->tracks)
                    if (t.notes) {
                        note_tracks.push_back(&t);
                        items.push_back(fmt::format("Notes: {}", t.name));
                        // Read after the push, so the list's size is already the menu index of
                        // this track. The first match wins.
                        if (session->notes && *session->notes == t.id && selected == 0) selected = note_tracks.size();
                    }
                items.push_back("Read the chords from the song");
                if (const auto k = kit::dropdown(next(26.0f * u), {"dravi_midi", tid}, items, selected)) {
                    // The last item has no track behind it, so it must be tested before the lookup
                    // below; otherwise it would index one past the end of note_tracks.
                    if (*k + 1 == items.size())
                        host.command("vocoder", json{{"target", tid}, {"chords_from", "song"}});
                    else
                        host.command("vocoder", json{{"target", tid}, {"notes", "midi"},
                                                     {"midi_from", *k == 0 ? std::string("none") : note_tracks[*k - 1]->id}});
                }
            } else {
                static const std::vector<std::string> kChordItems = detail::strings(kChords);
                if (const auto k = kit::dropdown(next(13.0f * u), {"dravi_chord", tid}, kChordItems, std::size_t(o.chord)))
                    detail::send_edits(host, {{"chord", double(*k)}});
                if (o.notes == kHold) {
                    const Rect f = next(8.0f * u);
                    ImVec2 cursor(f.x0, f.y0);
                    param::field_param(host, cursor, "root", "", kit::Fmt::Note, ImVec2(f.x1 - f.x0, f.y1 - f.y0));
                }
                static const std::vector<std::string> kKeys = detail::strings(kNoteNames);
                // While the project is followed, the shown key and scale may differ from the
                // stored parameters. Picking a key therefore ends following and also stores the
                // scale on show, so the other half of the pair does not jump. The scale menu does
                // the same the other way round.
                if (const auto k = kit::dropdown(next(7.0f * u), {"dravi_key", tid}, kKeys, o.key))
                    detail::send_edits(host, {{"follow_project", 0.0}, {"key", double(*k)}, {"scale", double(o.scale)}});
                static const std::vector<std::string> kScales = [] {
                    std::vector<std::string> v;
                    // Only the first kPanelScales are offered, matching the limit read puts on the
                    // scale index.
                    for (std::size_t i = 0; i < kPanelScales; ++i) v.emplace_back(dsp::tune::scales()[i].display);
                    return v;
                }();
                if (const auto k = kit::dropdown(next(15.0f * u), {"dravi_scale", tid}, kScales, o.scale))
                    detail::send_edits(host, {{"follow_project", 0.0}, {"key", double(o.key)}, {"scale", double(*k)}});
                // A narrow panel drops this toggle for a held chord, where the root field has
                // taken up its room.
                if (session && (L.wide || o.notes != kHold)) {
                    const bool on = host.model("follow_project") > 0.5;
                    const kit::Response r = kit::toggle(next((o.notes == kHold ? 9.0f : 11.0f) * u), {"dravi_follow", tid},
                                                        "Project key", on, kAccent);
                    if (r.hovered)
                        ImGui::SetTooltip("%s", fmt::format("Use the project's key and scale ({} {})", session->key,
                                                            session->scale).c_str());
                    if (r.clicked) detail::send_edits(host, {{"follow_project", on ? 0.0 : 1.0}});
                }
            }
        }
    }

    // Knob row.
    {
        const float sy = L.anchor - 50.5f;
        dl->AddLine(ImVec2(L.left, sy), ImVec2(L.right, sy), theme::packed(kBorder), 1.0f);
        // Width kept free at the right for the freeze button; the six knobs share the rest up to a
        // cap. A wide row of 1000 pixels gives (1000 - 110 - 12) / 6 = 146.3 each, limited to 144.
        const float R = L.wide ? 110.0f : 64.0f;
        const float w = std::min((L.right - L.left - R - 12.0f) / 6.0f, L.knob + 100.0f);
        const float ky = L.anchor - 38.0f + L.knob / 2.0f;
        struct Knob {
            std::string_view key, label;
            Rgb colour;
        };
        static constexpr std::array<Knob, 6> kKnobs{{{"formant", "FORMANT", kFormant},
                                                     {"bands", "BANDS", kAccent},
                                                     {"clarity", "CLARITY", kAccent},
                                                     {"consonants", "CONSONANTS", kAccent},
                                                     {"release_ms", "RELEASE", kAccent},
                                                     {"mix", "MIX", kAccent}}};
        for (std::size_t i = 0; i < kKnobs.size(); ++i) {
            const std::string_view key = kKnobs[i].key;
            // Only the shown text differs between knobs; anything not named here, such as clarity
            // or mix, reads as a percentage.
            param::Formatter f;
            if (key == "formant")
                f = [](double v) { return kit::show(kit::Fmt::Semitones, v); };
            else if (key == "bands")
                f = [](double v) { return fmt::format("{}", std::lround(v)); };
            else if (key == "release_ms")
                f = [](double v) { return kit::show(kit::Fmt::Ms, v); };
            else
                f = [](double v) { return kit::show(kit::Fmt::Percent, v); };
            param::knob_fmt(host, key, kKnobs[i].label, kKnobs[i].colour, f, L.left + w * (float(i) + 0.5f), ky, L.knob);
        }
        param::toggle_param(host, Rect{L.right - R, ky - 15.0f, L.right, ky + 15.0f}, "freeze",
                            L.wide ? "FREEZE VOWEL" : "FREEZE", kConsonant);
    }

    // Bottom row (wide and tall).
    if (L.wide && L.tall) {
        const float y0 = L.bottom - 34.0f;
        label(dl, 0, "SYNTH WAVE", kDim, ImVec2(L.left + 1.0f, y0));
        static const std::vector<std::string> kWaveItems = detail::strings(kWaves);
        if (const auto k = kit::segmented(Rect{L.left, y0 + 12.0f, L.left + 200.0f, L.bottom}, {"seg", "plugin", "wave"},
                                          kWaveItems, std::size_t(std::max(detail::clamped(host.model("wave"), 0, 3), 0)),
                                          kAccent))
            detail::send_edits(host, {{"wave", double(*k)}});
        label(dl, 0, "OCTAVE", kDim, ImVec2(L.left + 213.0f, y0));
        static const std::vector<std::string> kOctaveItems = detail::strings(kOctaves);
        // The parameter runs from -2 to 2 and the segments from 0 to 4, so 2 is added for display
        // and taken off again when sent: octave -1 is segment 1.
        if (const auto k = kit::segmented(Rect{L.left + 212.0f, y0 + 12.0f, L.left + 362.0f, L.bottom}, {"dravi_oct", tid},
                                          kOctaveItems, std::size_t(detail::clamped(host.model("octave"), -2, 2) + 2), kAccent))
            detail::send_edits(host, {{"octave", double(*k) - 2.0}});
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const FieldCell cell = field_cell(L, i);
            ImVec2 cursor(cell.x, cell.y);
            // Cells narrower than their label or value draw them smaller, and cut what still does not fit.
            ImGui::PushClipRect(ImVec2(cell.x, cell.y), ImVec2(cell.x + cell.w - 6.0f, cell.y + kFieldRow), true);
            widgets::caps_fit(dl, ImVec2(cursor.x + 1.0f, cursor.y + 5.0f), widgets::kLeftCentre, kFields[i].label,
                              param::kFieldLabel, cell.w - 7.0f);
            // The label takes the top 12 pixels of the cell, and the value field gets what remains
            // of kFieldRow.
            cursor.y += 12.0f;
            param::field_param(host, cursor, kFields[i].key, "", kFields[i].format,
                               ImVec2(cell.w - 6.0f, kFieldRow - 12.0f));
            ImGui::PopClipRect();
        }
    }
}

}  // namespace panels::dravi
