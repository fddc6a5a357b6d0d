// The drum sampler panel's pad editor: the selected pad's header (name, note, group and choke, Play, Replace
// sample, Add round robin, Kit sample, Reset pad), the waveform of one recorded hit under the pad's envelope
// with the draggable start marker and a time ruler, the velocity-layer band with its hit mode, then the sound
// sections. Templates over the PanelHost concept. Depends on the sections, the drawing helpers and the runtime
// kit.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dsp/gravlok/runtime/kit.h"
#include "panels/gravlok/sections.h"

namespace panels::gravlok {

// Built once on the first call and shared by both file pickers; the reference stays valid between
// frames.
inline const std::vector<std::string>& audio_extensions() {
    static const std::vector<std::string> e{"wav", "aif", "aiff", "flac", "mp3", "ogg", "m4a"};
    return e;
}

// The pad's envelope over the shown waveform.
struct Envelope {
    // `start` is a fraction of the shown width, `shown_s` is that width in seconds of the
    // recording, and `ratio` is the playback speed. The attack, hold and decay are in seconds as
    // heard. The defaults give a flat gain of 1 with no decay.
    float start = 0, shown_s = 1, ratio = 1, attack_s = 0, hold_s = 0;
    float decay_s = std::numeric_limits<float>::infinity();
    float operator()(float f) const {
        if (f < start) return 0.0f;
        // Converts a position in the recording to time as heard since the start marker. At ratio 2
        // the recording passes twice as fast, so 1 s of it takes 0.5 s of envelope time.
        const float t = (f - start) * shown_s / ratio;
        // A zero attack is handled apart to avoid dividing by zero; the gain is then full at once.
        float g = attack_s > 0.0f ? std::min(t / attack_s, 1.0f) : 1.0f;
        const float u = t - attack_s - hold_s;
        // The exponent is chosen by the decay time: when u equals decay_s the factor is
        // exp(-6.9077554), about 0.001, or 60 dB down.
        if (u > 0.0f && std::isfinite(decay_s)) g *= std::exp(-6.9077554f * u / decay_s);
        return g;
    }
};

// What the waveform box shows of a hit: how many overview points and the envelope over them.
struct WaveView {
    // `end_s` is a position in the recording, while `sounding_ms` is time as heard, so the two
    // differ when the pad is tuned.
    std::size_t k = 0;       // overview points shown
    bool from_end = false;   // the last k points (reversed play)
    double end_s = 0, sounding_ms = 0;
    Envelope env;
};
// [any thread] The stretch of a hit that sounds with the pad's values: n overview points over len_s seconds.
inline WaveView wave_view(const st::PadValues& v, std::size_t n, double len_s) {
    namespace pf = st::pad_field;
    WaveView w;
    // Tuning in semitones and cents becomes a speed: +12 semitones give 2, -12 give 0.5, and 50
    // cents count as half a semitone.
    const double ratio = std::pow(2.0, (v[pf::tune_st] + v[pf::cents] / 100.0) / 12.0);
    // A decay of 9999.5 ms or more means no decay at all: the hit then sounds to the end of the
    // recording.
    const bool off = v[pf::decay_ms] >= 9999.5;
    const double decay_s = off ? std::numeric_limits<double>::infinity() : v[pf::decay_ms] / 1000.0;
    const double start_s = v[pf::start_ms] / 1000.0;
    // Envelope times are as heard, so they are multiplied by the ratio to become a distance in the
    // recording. The 1.15 leaves a little room after the decay. With a start of 0, no attack or
    // hold, a decay of 200 ms and ratio 1, a 2 s hit ends at 0.23 s.
    w.end_s = off ? len_s
                  : std::min(start_s + (v[pf::attack_ms] / 1000.0 + v[pf::hold_ms] / 1000.0 + 1.15 * decay_s) * ratio, len_s);
    // Needs its own branch because the clamp below requires its upper limit n to be at least 2.
    if (n < 2) {
        w.k = n;
    } else {
        // At least 5% of the recording is shown, however short the envelope. In the example above
        // the fraction is 0.115, so 100 overview points give k = 12 after rounding up.
        const double frac = len_s > 0 ? std::clamp(w.end_s / len_s, 0.05, 1.0) : 1.0;
        w.k = std::clamp<std::size_t>(std::size_t(std::ceil(frac * double(n))), 2, n);
    }
    w.from_end = v[pf::reverse] > 0.5;
    // Worked out again from the rounded k rather than taken from `end_s`, so that the time scale
    // fits the points really drawn: 12 of 100 points over 2 s are 0.24 s. The envelope, the start
    // marker's drag and the ruler all rely on this length.
    const double shown_s = n > 0 ? len_s * double(w.k) / double(n) : len_s;
    w.env = {float(shown_s > 0 ? std::clamp(start_s / shown_s, 0.0, 1.0) : 0.0), float(shown_s), float(ratio),
             float(v[pf::attack_ms] / 1000.0), float(v[pf::hold_ms] / 1000.0), float(decay_s)};
    w.sounding_ms = std::max(w.end_s - start_s, 0.0) / ratio * 1000.0;
    return w;
}

// [any thread] The ruler's step for a shown length.
inline double ruler_step(double shown_s) {
    // Takes the first step that fits at most nine times. For 0.24 s, 0.01 would fit 24 times and
    // 0.025 9.6 times, so the answer is 0.05. Lengths over 18 s get 5 s.
    for (const double s : {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.0})
        if (shown_s / s <= 9.0) return s;
    return 5.0;
}

// [any thread] A velocity layer's column across the grid x0..x1.
inline std::pair<float, float> layer_column(float x0, float x1, int lo, int hi) {
    const float W = x1 - x0;
    // Velocity v is centred at (v - 1) / 126 of the width, and a layer reaches half a step beyond
    // its first and last velocity, cut at the grid's ends. Layers 1 to 63 and 64 to 127 meet at
    // 62.5 / 126, and the 1-point insets leave a gap of 2 between them.
    return {std::max(x0 + W * float(lo - 1.5) / 126.0f, x0) + 1.0f, std::min(x0 + W * float(hi - 0.5) / 126.0f, x1) - 1.0f};
}

// What the waveform box shows for one cell: the hit's audio, or why there is none.
struct HitShown {
    enum class Kind { wave, loading, failed, none };
    Kind kind = Kind::none;
    // Points into the runtime kit reached through the cache's status, so it must not be kept after
    // that kit is gone. Null for each kind but `wave`.
    const dsp::gravlok::kit::Rr* rr = nullptr;  // wave: the loaded hit
    std::string message;                         // the others: what the box says
};

// [main thread] The hit in cell (layer, hit) of a pad, both indices the kit document's. The loader drops the hits
// whose files failed, so the runtime kit is searched by the document indices it keeps: a dropped hit is shown as
// failed, with the loader's reason for its files, never as its neighbour. `kit_status` is the cache's answer for
// the state's load key (`wanted` false when the state names no kit to load).
inline HitShown hit_shown(const dsp::gravlok::kit::Status& kit_status, bool wanted,
                          const dsp::gravlok::kit::PadDef& pad, std::size_t layer, std::size_t hit) {
    namespace gk = dsp::gravlok::kit;
    HitShown out;
    if (const auto* ready = std::get_if<gk::Ready>(&kit_status); ready && ready->kit) {
        const gk::Kit& kit = *ready->kit;
        // `by_note` turns a note into an index into `pads`; a negative entry means the loaded kit
        // has no pad for that note.
        if (pad.note < kit.by_note.size() && kit.by_note[pad.note] >= 0) {
            const gk::Pad& kp = kit.pads[std::size_t(kit.by_note[pad.note])];
            if (const gk::Layer* l = kp.layer_at(std::uint32_t(layer))) out.rr = l->rr_at(std::uint32_t(hit));
        }
        if (out.rr) {
            out.kind = HitShown::Kind::wave;
            return out;
        }
        out.kind = HitShown::Kind::failed;
        out.message = "This hit failed to load";
        // The indices come from the caller, so they are checked against the document before its
        // file list is read.
        if (layer < pad.layers.size() && hit < pad.layers[layer].rr.size()) {
            for (const auto& [mic, file] : pad.layers[layer].rr[hit].files) {
                (void)mic;
                // Loader errors are matched by the file name followed by a colon and a space, so a
                // name that merely begins with this one does not match. The first match ends the
                // search, and the box then reads "This hit failed to load: " and that line.
                const std::string lead = file + ": ";
                for (const std::string& line : kit.errors) {
                    if (line.starts_with(lead)) {
                        out.message += ": " + line;
                        return out;
                    }
                }
            }
        }
        return out;
    }
    if (const auto* failed = std::get_if<gk::Failed>(&kit_status)) {
        out.kind = HitShown::Kind::failed;
        // Only the first line of the error is shown. Without a line break `find` returns npos and
        // `substr` keeps the whole text.
        out.message = "The kit failed to load: " + failed->error.substr(0, failed->error.find('\n'));
        return out;
    }
    // Reached when the status holds neither a usable kit nor a failure, which includes a ready
    // status whose kit pointer is null.
    if (wanted) {
        out.kind = HitShown::Kind::loading;
        out.message = "Loading samples\xE2\x80\xA6";
        return out;
    }
    out.message = "No sample";
    return out;
}

// [main thread, inside a frame] The pad editor for `note` in `r`; `kit_status` is the cache's answer for the
// state's kit.
template <host::PanelHost H>
void gv_editor(H& host, GravlokUi& g, const Rect& r, std::string_view track,
               std::span<const dsp::gravlok::kit::PadDef> pads, std::uint8_t note,
               const dsp::gravlok::kit::Status& kit_status) {
    namespace pf = st::pad_field;
    // Finds the pad's document entry by note. When the kit has none the editor draws nothing and
    // sends no commands.
    const dsp::gravlok::kit::PadDef* pad = nullptr;
    for (const auto& pd : pads)
        if (pd.note == note) {
            pad = &pd;
            break;
        }
    if (!pad) return;
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float L = r.x0, T = r.y0, R = r.x1, B = r.y1;
    // Taken once and used for the whole frame. The commands sent below do not change this copy, so
    // an edit shows only after the record has been derived again.
    const st::PadValues v = pad_values(g.derived, note);
    // Lights the pad's flash time and asks the host to play it. The callers add the velocity, and
    // the hit when a certain one is wanted.
    const auto audition = [&](nlohmann::json extra) {
        if (note < g.flash_at.size()) g.flash_at[note] = host.now();
        nlohmann::json args{{"track", track}, {"pad", note}};
        args.update(extra);
        host.command("gravlok_audition", std::move(args));
    };
    // Every edit of the pad made in this function goes through here, so track and pad are always
    // present. `extra` is merged last and would win over them on a shared key.
    const auto pad_set = [&](nlohmann::json extra) {
        nlohmann::json args{{"track", track}, {"pad", note}};
        args.update(extra);
        host.command("gravlok_pad_set", std::move(args));
    };

    // The shown cell.
    std::size_t layer = pad->layers.empty() ? 0 : pad->layers.size() - 1, hit = 0;
    if (g.selected_hit && g.selected_hit->first < pad->layers.size() &&
        g.selected_hit->second < pad->layers[g.selected_hit->first].rr.size()) {
        layer = g.selected_hit->first;
        hit = g.selected_hit->second;
    }

    // Header.
    const float y0 = T + 13.0f;
    const Rect nr = widgets::text(p, ImVec2(L + 2.0f, y0), widgets::kLeftCentre, pad->name, pal::kText, 14.0f);
    const Rect tr = widgets::num(p, ImVec2(nr.x1 + 10.0f, y0 + 1.0f), widgets::kLeftCentre,
                                 fmt::format("{} \xC2\xB7 {}", note_name(note), note), pal::kMuted, 10.0f);
    // The kit's choke 0 is shown as 100, and a pad without one counts as 0. The user's value -1
    // means "as in the kit", so a kit choke of 0 then reads CHOKE 100, while a user value of 0
    // shows no choke.
    const std::int64_t kit_choke = pad->choke ? (*pad->choke == 0 ? 100 : *pad->choke) : 0;
    std::int64_t choke = std::int64_t(std::round(v[pf::choke]));
    if (choke == -1) choke = kit_choke;
    std::string group = pad->group;
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (char& c : group) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (choke >= 1) group += fmt::format("  \xC2\xB7  CHOKE {}", choke);
    widgets::caps(p, ImVec2(tr.x1 + 12.0f, y0), widgets::kLeftCentre, group, pal::kAccent);
    // Right edge of the next button. Buttons are laid from right to left, so the order of the
    // calls below decides their places: Play is outermost, and each later one sits 6 points left
    // of the one before.
    float bx = R;
    const auto header_button = [&](std::string_view text, std::string_view id) {
        const float w = wx::text_width(text, 11.0f) + 18.0f;
        const Rect br{bx - w, T + 2.0f, bx, T + 24.0f};
        const kit::Response resp = kit::interact(kit::id_of({"gv_btn", id}), br, kit::kClick);
        wx::tbtn_at(resp, text, false, pal::kAccent);
        bx -= w + 6.0f;
        return resp.clicked;
    };
    if (header_button("Play", "play")) audition({{"velocity", 110}});
    if (header_button("Replace sample\xE2\x80\xA6", "replace")) {
        // Records which pad the picker was opened for, so the choice does not depend on the pad
        // being edited later.
        g.pick_pad = note;
        host.pick_file("gv_pick_replace", fmt::format("A sample for {}", pad->name), "Audio", audio_extensions(),
                       "onto its pad");
    }
    if (header_button("Add round robin\xE2\x80\xA6", "addrr")) {
        g.pick_pad = note;
        host.pick_file("gv_pick_rr", fmt::format("Another hit for {}", pad->name), "Audio", audio_extensions());
    }
    const bool own = std::any_of(g.derived.state.samples.begin(), g.derived.state.samples.end(),
                                 [note](const auto& a) { return a.note == note; });
    // `own` is tested first, so a pad without samples of the user's gets no button and Reset pad
    // moves up into its place.
    if (own && header_button("Kit sample", "revert")) {
        // The selected indices referred to a list that included the user's hits, so the choice is
        // dropped before those are removed.
        g.selected_hit.reset();
        host.command("gravlok_sample_assign", nlohmann::json{{"track", track}, {"pad", note}, {"remove", true}});
    }
    if (header_button("Reset pad", "reset")) pad_set({{"reset", true}});

    // Waveform box.
    const float h = std::clamp((B - T) * 0.26f, 140.0f, 240.0f);
    const Rect W{L, T + 32.0f, R, T + 32.0f + h};
    const Rect I{W.x0 + 10.0f, W.y0 + 16.0f, W.x1 - 10.0f, W.y1 - 16.0f};
    p->AddRectFilled(ImVec2(W.x0, W.y0), ImVec2(W.x1, W.y1), col(pal::kWell), 4.0f);
    p->PushClipRect(ImVec2(W.x0 + 1.0f, W.y0 + 1.0f), ImVec2(W.x1 - 1.0f, W.y1 - 1.0f), true);
    const float mid = (I.y0 + I.y1) / 2.0f;
    p->AddLine(ImVec2(I.x0, mid), ImVec2(I.x1, mid), col({37, 40, 45}), 1.0f);
    const HitShown shown = hit_shown(kit_status, g.derived.load_key != 0, *pad, layer, hit);
    const dsp::gravlok::kit::Rr* rr = shown.rr;
    if (!rr) {
        const Rgb ink = shown.kind == HitShown::Kind::failed ? pal::kHot : pal::kMuted;
        if (wx::text_width(shown.message, 12.0f) <= I.x1 - I.x0)
            widgets::text(p, ImVec2((W.x0 + W.x1) / 2.0f, mid), widgets::kCentre, shown.message, ink, 12.0f);
        else
            widgets::text_clipped(p, {I.x0, mid - 9.0f, I.x1, mid + 9.0f}, shown.message, ink, 12.0f);
    } else {
        const std::size_t n = rr->overview.size();
        const WaveView wv = wave_view(v, n, rr->len_s);
        const std::span<const std::pair<float, float>> all(rr->overview);
        const auto pts = wv.from_end ? all.subspan(n - wv.k, wv.k) : all.subspan(0, wv.k);
        // Scales the hit so that its peak fills the box: a peak of 0.25 gives a gain of 4. The
        // lower limit avoids dividing by zero for a silent hit.
        const float gain = 1.0f / std::max(rr->peak, 0.0001f);
        // Drawn twice at the same scale: first faintly without an envelope, then more strongly
        // with it, so the part the envelope takes away stays visible behind.
        wave(p, I, pts, false, nullptr, {242, 181, 68, 40}, gain);
        const Envelope env = wv.env;
        wave(p, I, pts, false, env, {242, 181, 68, 204}, gain);
        std::vector<ImVec2> line;
        // Samples the envelope at 241 evenly spaced positions. Gain 1 lies at the inner box's top
        // and gain 0 just above the midline, at 47% of its height.
        for (int i = 0; i <= 240; ++i) {
            const float f = float(i) / 240.0f;
            line.emplace_back(I.x0 + f * (I.x1 - I.x0), I.y0 + (1.0f - env(f)) * (I.y1 - I.y0) * 0.47f);
        }
        p->AddPolyline(line.data(), int(line.size()), col(pal::kAccent), 0, 1.6f);
        const float xs = I.x0 + env.start * (I.x1 - I.x0);
        p->AddLine(ImVec2(xs, W.y0 + 4.0f), ImVec2(xs, W.y1 - 4.0f), col(pal::kAccent), 1.5f);
        p->AddTriangleFilled(ImVec2(xs, W.y0 + 4.0f), ImVec2(xs + 7.0f, W.y0 + 4.0f), ImVec2(xs, W.y0 + 11.0f),
                             col(pal::kAccent));
        // The grab area is 14 points wide around a thin line. The id holds the note, so a drag
        // belongs to one pad.
        const kit::Response sr = kit::interact(kit::id_of({"gv_start", std::to_string(note)}),
                                               {xs - 7.0f, W.y0, xs + 7.0f, W.y1}, kit::kDrag);
        const float iw = I.x1 - I.x0;
        const double shown_s = env.shown_s;
        // Turns pointer travel into milliseconds of the recording and limits the result to 0 to
        // 500. With 0.24 s shown over 480 points, moving 24 points right adds 12 ms to the value
        // at the press.
        const auto mapping = [iw, shown_s](double s0, ImVec2 press, ImVec2 cur, bool) {
            return std::clamp(s0 + double(cur.x - press.x) / double(iw) * shown_s * 1000.0, 0.0, 500.0);
        };
        const widgets::Dragged d = widgets::drag_state(sr, mapping, v[pf::start_ms]);
        if (const auto out = d.send()) pad_set({{"set", {{"start_ms", number(out->first)}}}, {"gesture", out->second}});
        if (sr.hovered || d.active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const double step = ruler_step(shown_s);
        // The ticks start at one step, not at 0, and none are drawn when the shown length is no
        // longer than a step.
        if (shown_s > step)
            for (double t = step; t < shown_s; t += step) {
                const float x = I.x0 + float(t / shown_s) * iw;
                p->AddLine(ImVec2(x, W.y1 - 6.0f), ImVec2(x, W.y1 - 2.0f), col(pal::kMuted), 1.0f);
                widgets::num(p, ImVec2(x + 3.0f, W.y1 - 9.0f), widgets::kLeftCentre,
                             step < 1.0 ? fmt::format("{:.0f} ms", 1000.0 * t) : fmt::format("{:.0f} s", t), pal::kMuted,
                             8.5f);
            }
        const std::size_t hits = layer < pad->layers.size() ? pad->layers[layer].rr.size() : 0;
        widgets::caps(p, ImVec2(L + 22.0f, W.y0 + 10.0f), widgets::kLeftCentre,
                      fmt::format("LAYER {} OF {}  \xC2\xB7  HIT {} OF {}", layer + 1, pad->layers.size(), hit + 1, hits),
                      pal::kWeak);
        std::string file;
        // Each index is checked before use, and a hit without files leaves the name empty. With
        // several files the first entry stands for the hit.
        if (layer < pad->layers.size() && hit < pad->layers[layer].rr.size() && !pad->layers[layer].rr[hit].files.empty())
            file = std::filesystem::path(pad->layers[layer].rr[hit].files.begin()->second).filename().string();
        const double ms = wv.sounding_ms;
        const std::string len = ms >= 1000.0 ? fmt::format("{:.2f} s", ms / 1000.0)
                                : ms >= 100.0 ? fmt::format("{:.0f} ms", ms)
                                              : fmt::format("{:.1f} ms", ms);
        widgets::num(p, ImVec2(I.x1, W.y0 + 10.0f), widgets::kRightCentre, fmt::format("{}  \xC2\xB7  sounds {}", file, len),
                     pal::kMuted, 9.0f);
    }
    // The borders come after the clip is lifted: it lies 1 point inside the box, and the outer
    // border lies 1 point outside.
    p->PopClipRect();
    kit::inner_border(p, W, {10, 11, 12}, 4.0f);
    kit::inner_border(p, {W.x0 - 1.0f, W.y0 - 1.0f, W.x1 + 1.0f, W.y1 + 1.0f}, {38, 41, 46}, 5.0f);

    // Velocity-layer band.
    const Rect V{L, W.y1 + 8.0f, R, W.y1 + 80.0f};
    p->AddRectFilled(ImVec2(V.x0, V.y0), ImVec2(V.x1, V.y1), col(pal::kCard), 3.0f);
    kit::inner_border(p, V, pal::kOutline, 3.0f);
    // The largest number of hits in one layer. It appears in the title and decides whether a
    // choice between cycling and one hit is offered at all.
    std::size_t most = 0;
    for (const auto& l : pad->layers) most = std::max(most, l.rr.size());
    label(p, 0x100, fmt::format("VELOCITY LAYERS  \xC2\xB7  {} \xC3\x97 {} HITS", pad->layers.size(), most), pal::kMuted,
          L + 10.0f, V.y0 + 12.5f);
    // 0 means the hits are cycled; any other value names one hit, counted from 1, while the
    // indices in this function count from 0.
    const long hit_value = std::lround(v[pf::hit]);
    const bool one_hit = hit_value != 0;
    if (most >= 2) {
        static const std::vector<std::string> kHitModes{"Cycle hits", "One hit"};
        const Rect hm{R - 178.0f, V.y0 + 3.0f, R - 8.0f, V.y0 + 21.0f};
        if (const auto pick = kit::segmented(hm, {"gv_hitmode", std::to_string(note)}, kHitModes, one_hit ? 1 : 0, pal::kAccent)) {
            // Switching to one hit keeps the hit now shown: index 2 is stored as 3. It is limited
            // to the largest layer's count, then played so the choice is heard.
            const double value = *pick == 0 ? 0.0 : double(std::min(hit + 1, most));
            pad_set({{"set", {{"hit", value}}}});
            if (*pick == 1) audition({{"velocity", 110}});
        }
        // A second, hover-only area with its own id over the same rectangle, used just for the
        // tip.
        if (kit::interact(kit::id_of({"gv_hitmode_tip", std::to_string(note)}), hm, kit::kHover).hovered)
            tip("Cycle hits: the pad plays its round robins in turn, like a drummer. One hit: it always plays the hit "
                "you pick below (programmed beats, EDM, trap and hip-hop repeat one sample). Click a hit to hear it.");
        widgets::caps(p, ImVec2(hm.x0 - 8.0f, (hm.y0 + hm.y1) / 2.0f), widgets::kRightCentre,
                      one_hit ? "CLICK A HIT TO PICK IT" : "CLICK A HIT TO HEAR IT", pal::kMuted);
    }
    const float Gx0 = L + 8.0f, Gx1 = R - 8.0f, gy0 = V.y0 + 26.0f, gy1 = V.y1 - 18.0f;
    const std::size_t layers = pad->layers.size();
    for (std::size_t j = 0; j < layers; ++j) {
        const auto& ld = pad->layers[j];
        const int lo = ld.vel.first, hi = ld.vel.second;
        // An empty layer still gets one cell, which also keeps the height below from dividing by
        // zero.
        const std::size_t n = std::max<std::size_t>(ld.rr.size(), 1);
        const auto [cl, cr] = layer_column(Gx0, Gx1, lo, hi);
        // The cells share the grid's 28 points with gaps of 2 between them: two hits are 13 high
        // each, four are 5.5.
        const float ch = (gy1 - gy0 - 2.0f * float(n - 1)) / float(n);
        // Later layers are tinted more strongly: with four layers the strength runs from 0.305 to
        // 0.68.
        const double a = (double(j + 1) * 0.5) / double(layers) + 0.18;
        for (std::size_t i = 0; i < n; ++i) {
            const float cy0 = gy0 + (ch + 2.0f) * float(i);
            const Rect cell{cl, cy0, cr, cy0 + ch};
            const kit::Response resp = kit::interact(
                kit::id_of({"gv_cell", std::to_string(note), std::to_string(j), std::to_string(i)}), cell, kit::kClick);
            const bool sel = j == layer && i == hit;
            // A layer with fewer hits than the stored number marks its last one: hit 5 in a layer
            // of 3 gives index 2. When cycling, n matches no cell, so none is marked.
            const std::size_t picked = one_hit ? std::min<std::size_t>(std::size_t(std::max(hit_value - 1, 0L)), n - 1) : n;
            const double dim = one_hit && i != picked ? 0.35 : 1.0;
            // Selection wins over hover, and hover over the resting colour. Only the resting
            // colour is dimmed for hits that are not picked.
            const Rgb fill = sel ? mix_rgb(pal::kNameNormal, pal::kAccent, 0.75)
                             : resp.hovered ? mix_rgb(pal::kNameHover, pal::kAccent, 0.6 * a)
                                            : mix_rgb(pal::kNameNormal, pal::kAccent, 0.5 * dim * a);
            p->AddRectFilled(ImVec2(cell.x0, cell.y0), ImVec2(cell.x1, cell.y1), col(fill), 2.0f);
            if (sel)
                p->AddRect(ImVec2(cell.x0, cell.y0), ImVec2(cell.x1, cell.y1), col({242, 243, 245}), 2.0f, 0, 1.0f);
            else if (one_hit && i == picked)
                p->AddRect(ImVec2(cell.x0, cell.y0), ImVec2(cell.x1, cell.y1), col(pal::kAccent), 2.0f, 0, 1.0f);
            // The velocity range is written once per layer, and only where it fits: at 13 high it
            // does, but with three hits the cells are 8 high and it is left out.
            if (i == 0 && cr - cl > 54.0f && ch >= 11.0f)
                widgets::num(p, ImVec2(cl + 5.0f, cy0 + ch / 2.0f), widgets::kLeftCentre,
                             fmt::format("{}\xE2\x80\x93{}", lo, hi), sel ? pal::kDark : pal::kWeak, 8.5f);
            if (resp.clicked) {
                g.selected_hit = std::pair(j, i);
                // In cycle mode a click only shows and plays the hit; in one-hit mode it also
                // stores it as the pad's hit.
                if (one_hit) pad_set({{"set", {{"hit", double(i + 1)}}}});
                // Plays at the layer's highest velocity, limited to 127, and names the hit counted
                // from 1.
                audition({{"velocity", std::min(hi, 127)}, {"hit", i + 1}});
            }
            if (resp.hovered)
                tip(fmt::format("Layer {} (velocity {}\xE2\x80\x93{}), hit {} of {}: click to {} it", j + 1, lo, hi, i + 1, n,
                                one_hit ? "pick and hear" : "hear and show"));
        }
    }
    const float gw = Gx1 - Gx0;
    // Places each velocity at (v - 1) / 126, the scale `layer_column` uses, so the numbers line up
    // with the cells. The end labels are anchored inwards to stay within the grid.
    const std::array<std::pair<const char*, float>, 5> axis{
        {{"1", 0.0f}, {"32", 31.0f / 126.0f}, {"64", 63.0f / 126.0f}, {"96", 95.0f / 126.0f}, {"127", 1.0f}}};
    for (std::size_t i = 0; i < axis.size(); ++i)
        widgets::num(p, ImVec2(Gx0 + gw * axis[i].second, V.y1 - 10.0f),
                     i == 0 ? widgets::kLeftCentre : i == 4 ? widgets::kRightCentre : widgets::kCentre, axis[i].first,
                     pal::kMuted, 8.0f);

    // The sections get what height is left below the band, and the same values `v` that the rest
    // of the editor was drawn from.
    gv_sections(host, g, {L, V.y1 + 8.0f, R, B}, track, *pad, v);
}

}  // namespace panels::gravlok
