// The vocal slice instrument's panel: the recording's waveform with its cuts, a strip of pads (one per cut), the
// playing controls and the knobs, drawn each frame from the plug-in model (whose state text holds the cuts), the
// processor's meter tap and the source's overview. It acts only through the panel host: parameter edits, the
// synchronous "pruv_slice" and "pruv_audition" commands, "pruv" requests on a worker, the file dialog and
// dropped files. Templates over the PanelHost concept. Depends on the panel kit, the instrument's state and
// sources, and the plug-in model.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "commands/model.h"
#include "dsp/pruv/source.h"
#include "dsp/pruv/state.h"
#include "dsp/tap/fx_tap.h"
#include "panels/host/panel_host.h"
#include "panels/kit/controls.h"
#include "panels/kit/fmt.h"
#include "panels/kit/param.h"
#include "panels/kit/text.h"
#include "panels/kit/ui.h"
#include "panels/pruv/ui_state.h"

namespace panels::pruv {

// Meter slots of the instrument's tap the panel reads.
inline constexpr std::size_t kSlotSelected = 1;
inline constexpr std::size_t kSlotPlayhead = 5;
inline constexpr std::size_t kSlotLevels = 8;
inline constexpr std::size_t kLevelSlots = 40;

// [main thread] The title mark: a sung line over three cut marks.
void mark(ImDrawList* dl, Rgb colour, ImVec2 centre);
// [main thread] One line of 8.8-point text with 1.5 points between letters, placed by the anchor.
Rect label(ImDrawList* dl, ImVec2 position, kit::Anchor anchor, std::string_view text, Rgb colour);

// [main thread] Starts cutting a file: the request "pruv" under "pruv_cut" with the source and the mode ("notes"
// when the state has none).
template <host::PanelHost H>
void cut_file(H& host, PruvUi& ui, std::string_view path, std::string_view how) {
    ui.cutting = file_label(path);
    host.request(kCutKey, "pruv",
                 nlohmann::json{{"source", std::string(path)}, {"how", how.empty() ? "notes" : std::string(how)}});
}

// [main thread] Selects and plays a cut: the split and keys keymaps select it; the keys keymap plays its sung
// key (or the root), the others play its pad.
template <host::PanelHost H>
void pick_cut(H& host, std::string_view track, const commands::model::Plugin& model, std::size_t cut, int keymap) {
    if (keymap == kSplit || keymap == kKeys) param::send_json(host, nlohmann::json{{"slice", cut}}, std::nullopt);
    if (keymap == kKeys) {
        const std::optional<dsp::pruv::State> st = model.state ? dsp::pruv::State::read(*model.state) : std::nullopt;
        int k = int(std::trunc(host.model("root")));
        if (st && cut < st->slices.size() && st->slices[cut].pitch) k = int(std::round(*st->slices[cut].pitch));
        host.command("pruv_audition", nlohmann::json{{"target", std::string(track)}, {"note", k}});
    } else {
        host.command("pruv_audition", nlohmann::json{{"target", std::string(track)}, {"slice", cut}});
    }
}

// A value field of the wide layout's bottom row: its parameter, its label, the shorter label it takes when some
// label would not fit its cell whole, and its value format.
struct Field {
    std::string_view key, label, narrow;
    kit::Fmt format;
};
inline constexpr std::array<Field, 10> kFields{{{"transpose", "TRANSPOSE", "PITCH", kit::Fmt::Semitones},
                                               {"attack_ms", "ATTACK", "ATK", kit::Fmt::Ms},
                                               {"release_ms", "RELEASE", "REL", kit::Fmt::Ms},
                                               {"velocity", "VELOCITY", "VEL", kit::Fmt::Percent},
                                               {"delay_sync", "DELAY BEATS", "BEATS", kit::Fmt::Number},
                                               {"delay_feedback", "REPEATS", "REPEAT", kit::Fmt::Percent},
                                               {"reverb_size", "SIZE", "SIZE", kit::Fmt::Percent},
                                               {"width", "WIDTH", "WIDTH", kit::Fmt::Percent},
                                               {"split", "KEYS FROM", "SPLIT", kit::Fmt::Note},
                                               {"level_db", "LEVEL", "LEVEL", kit::Fmt::Db}}};
// [any thread] The width of one field's cell in the wide layout's bottom row (its label has 7 points less).
inline float field_cell(const Layout& L) { return (L.x1 - (L.x0 + 348.0f)) / float(kFields.size()); }
// [main thread] Whether the row takes the narrow labels: some full label is wider than its cell's room. Either
// way every label of the row is drawn whole at the one caps size.
inline bool narrow_fields(float cell) {
    return std::any_of(kFields.begin(), kFields.end(),
                       [cell](const Field& f) { return widgets::caps_width(f.label) > cell - 7.0f; });
}

namespace detail {

// A parameter rounded to an enumerated index in 0..top (negative values count as 0).
template <host::PanelHost H>
int choice(H& host, std::string_view key, int top) {
    const double v = std::round(host.model(key));
    return v > 0.0 ? std::min(int(std::min(v, 1e6)), top) : 0;
}

inline Rgb or_grey(Rgb c, bool off) { return off ? kGrey : c; }
// The colour at a straight alpha of 0..255.
inline Rgb with_alpha(Rgb c, int a) { return {c.r, c.g, c.b, std::uint8_t(std::clamp(a, 0, 255))}; }

inline void fill(ImDrawList* dl, const Rect& r, Rgb c, float radius = 0.0f) {
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), theme::packed(c), radius);
}

inline std::vector<std::string> strings(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

// The flash levels of a frame: each cut takes the peak its level meter reached since the last frame (the meter
// is taken back to 0) and otherwise fades.
inline void update_flash(PruvUi& ui, std::size_t n, dsp::tap::FxTap* tap, float dt) {
    ui.flash.resize(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        float hit = 0.0f;
        if (tap && i < kLevelSlots) {
            hit = std::min(3.0f * tap->meter(kSlotLevels + i), 1.0f);
            tap->set_meter(kSlotLevels + i, 0.0f);
        }
        ui.flash[i] = flash_step(ui.flash[i], hit, dt);
    }
}

// The waveform cache follows the state's source. A source that does not load is remembered with its reason,
// reported once, and asked for again every kRetrySeconds of frames (a recording put back plays and shows again)
// or as soon as the source changes.
template <host::PanelHost H>
void update_waveform(H& host, PruvUi& ui, const dsp::pruv::State& state, float dt) {
    if (!state.source) {
        ui.waveform.reset();
        ui.unloadable.reset();
        return;
    }
    const std::string& path = *state.source;
    if (ui.waveform && ui.waveform->path == path) return;
    if (ui.unloadable && *ui.unloadable == path) {
        ui.retry_in -= dt;
        if (ui.retry_in > 0.0f) return;
    }
    ui.waveform.reset();
    const auto loaded = dsp::pruv::engine::load_source(path);
    std::optional<dsp::pruv::engine::Overview> o;
    if (loaded.ok()) o = dsp::pruv::engine::overview(path, kOverviewColumns);
    if (!o) {
        std::string why = loaded.ok() ? "it holds no audio" : loaded.error();
        ui.retry_in = kRetrySeconds;
        if (ui.unloadable && *ui.unloadable == path && ui.unloadable_why == why) return;  // said already
        ui.unloadable = path;
        ui.unloadable_why = std::move(why);
        host.status(fmt::format("Cannot read the recording {}: {}", file_label(path), ui.unloadable_why), true);
        return;
    }
    ui.unloadable.reset();
    ui.unloadable_why.clear();
    ui.waveform = Waveform{path, std::move(o->columns), o->seconds};
}

}  // namespace detail

// [main thread, inside a frame] One frame of the panel in `rect`. `off` greys the accents (a host that can
// switch the plug-in off sets it; the plug-in's own editor never does); `dragging` tells that files are being
// dragged over the window.
template <host::PanelHost H>
void panel(H& host, PruvUi& ui, const Rect& rect, std::string_view track, const commands::model::Plugin& model,
           bool off = false, bool dragging = false) {
    using nlohmann::json;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    detail::fill(dl, rect, kBackground);

    const dsp::pruv::State state = dsp::pruv::State::parse(model.state);
    const std::size_t n = state.slices.size();
    const int keymap = detail::choice(host, "keymap", 2);
    const std::shared_ptr<dsp::tap::FxTap> tap = host.tap();
    std::size_t selected = 0;
    if (n > 0) {
        const double pick = tap ? double(tap->meter(kSlotSelected)) : host.model("slice");
        const double t = std::isfinite(pick) && pick > 0.0 ? std::trunc(std::min(pick, 1e6)) : 0.0;
        selected = std::min(std::size_t(t), n - 1);
    }
    const float dt = std::min(ImGui::GetIO().DeltaTime, 0.1f);
    const Rgb accent = detail::or_grey(kAccent, off);

    // Answers: the dialog's path starts a cut; a cut's answer ends "cutting".
    if (std::optional<host::Answer> picked = host.reply(kPickKey))
        if (picked->ok() && picked->value().is_string())
            cut_file(host, ui, picked->value().template get<std::string>(), state.how);
    if (std::optional<host::Answer> done = host.reply(kCutKey)) {
        ui.cutting.reset();
        if (!done->ok()) {
            host.status(done->error(), true);
        } else {
            const json& v = done->value();
            if (v.is_object() && v.contains("cuts") && v["cuts"].is_number_unsigned() && v.contains("from") &&
                v["from"].is_string()) {
                // A long recording kept in part, fewer cuts than asked: the reply's note says so.
                const bool noted = v.contains("note") && v["note"].is_string();
                host.status(fmt::format("Cut {} into {} pieces{}{}", v["from"].template get<std::string>(),
                                        v["cuts"].template get<std::uint64_t>(), noted ? ": " : "",
                                        noted ? v["note"].template get<std::string>() : std::string()),
                            false);
            }
        }
    }
    if (model.id != ui.model_id) {
        ui.model_id = model.id;
        ui.flash.clear();
        ui.waveform.reset();
        ui.cutting.reset();
        ui.unloadable.reset();
    }
    detail::update_flash(ui, n, tap.get(), dt);
    detail::update_waveform(host, ui, state, dt);

    const Layout L = layout_of(rect);
    const std::string& mid = model.id;

    // Header: mark, title, summary, open button.
    const float hy = L.y0 + 10.0f;
    mark(dl, accent, ImVec2(L.x0 + 12.0f, hy));
    const Rect title = label(dl, ImVec2(L.x0 + 30.0f, hy), {0.0f, 0.5f}, "PRUV", kBright);
    widgets::text_clipped(dl, {title.x1 + 14.0f, L.y0 + 2.0f, L.x1 - L.open_w - 10.0f, L.y0 + 18.0f},
                          summary(state, keymap, selected, host.model("split")), kWeak, 11.5f);
    {
        const Rect b{L.x1 - L.open_w, hy - 11.0f, L.x1, hy + 11.0f};
        const kit::Response r = kit::interact(kit::id_of({"pruv_open", mid}), b, kit::kClick);
        detail::fill(dl, b, r.hovered ? kBand : kBox, 4.0f);
        dl->AddRect(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), theme::packed(r.hovered ? accent : kLine), 4.0f, 0, 1.0f);
        const char* text = ui.cutting ? "Cutting\xE2\x80\xA6" : n > 0 ? "Pruv another file\xE2\x80\xA6" : "Open audio file\xE2\x80\xA6";
        widgets::text(dl, kit::centre(b), widgets::kCentre, text, r.hovered ? kBright : kWeak, 11.5f);
        if (r.clicked && !ui.cutting) {
            const std::vector<std::string> ext = detail::strings({"wav", "aif", "aiff", "flac", "mp3", "ogg", "m4a"});
            host.pick_file(kPickKey, "A vocal (or any audio) to cut into a Pruv", "Audio", ext, "onto the panel");
        }
    }

    // Dropped files: taken while the pointer is unknown or over the panel.
    if (std::optional<std::vector<std::string>> paths = host.pending_drop()) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        const bool known = ImGui::IsMousePosValid(&p);
        if (!known || (p.x >= rect.x0 && p.x <= rect.x1 && p.y >= rect.y0 && p.y <= rect.y1)) {
            host.take_drop();
            const auto it = std::find_if(paths->begin(), paths->end(), [](const std::string& s) { return is_audio_path(s); });
            if (it != paths->end())
                cut_file(host, ui, *it, state.how);
            else
                host.status("Pruv cuts audio files (wav, aiff, flac, mp3, ogg)", true);
        }
    }

    // Waveform box.
    const Rect box{L.x0, L.wt, L.x1, L.wb};
    detail::fill(dl, box, kBox, 4.0f);
    const float xl = box.x0 + 10.0f, w = (box.x1 - box.x0) - 20.0f, it = box.y0 + 8.0f, ib = box.y1 - 8.0f;
    if (ui.waveform) {
        const Waveform& wf = *ui.waveform;
        const double len = std::max(wf.seconds, 1e-6);
        float peak = 1e-4f;
        for (const auto& [lo, hi] : wf.columns) peak = std::max({peak, hi, -lo});
        for (std::size_t i = 0; i < n; ++i) {
            const dsp::pruv::Slice& s = state.slices[i];
            const float xs = xl + w * float(s.s / len), xe = xl + w * float(s.e / len);
            const Rect band{xs, it, xe, ib};
            const bool sel = i == selected && keymap != kSlices;
            detail::fill(dl, band, detail::with_alpha(kBand, i % 2 == 0 ? 140 : 63));
            if (sel) detail::fill(dl, band, detail::with_alpha(accent, 35));
            if (ui.flash[i] > 0.01f && !off)
                detail::fill(dl, band, detail::with_alpha(accent, int(std::min(std::floor(ui.flash[i] * 0.22f * 255.0f), 255.0f))));
            dl->AddLine(ImVec2(xs, it), ImVec2(xs, ib), theme::packed(sel ? accent : kLine), 1.0f);
            const std::string name = s.name.empty() ? std::to_string(i + 1) : s.name;
            if (xe - xs > 14.0f) widgets::text(dl, ImVec2(xs + 3.0f, it + 7.0f), widgets::kLeftCentre, name, sel ? accent : kGrey, 8.5f);
            if (xe - xs > 34.0f && s.pitch)
                widgets::text(dl, ImVec2(xs + 3.0f, ib - 7.0f), widgets::kLeftCentre, note_of(*s.pitch), kGrey, 8.5f);
            if (xe > xs) {
                const std::string salt = std::to_string(i);
                const kit::Response r = kit::interact(kit::id_of({"pruv_cut", mid, salt}), band, kit::kClick);
                if (r.clicked) pick_cut(host, track, model, i, keymap);
                if (r.hovered)
                    ImGui::SetTooltip("%s", fmt::format("Cut {} \xC2\xB7 {:.0f} ms{}{}{} \xC2\xB7 click to hear", i + 1,
                                                        (s.e - s.s) * 1000.0,
                                                        s.pitch ? fmt::format(" \xC2\xB7 sung {}", note_of(*s.pitch)) : "",
                                                        s.rev ? " \xC2\xB7 reversed" : "",
                                                        s.tune != 0.0f ? fmt::format(" \xC2\xB7 {:+} st", s.tune) : "")
                                                .c_str());
            }
        }
        const int W = int(std::floor(std::max(w, 1.0f)));
        const std::size_t N = wf.columns.size();
        const float midy = (it + ib) / 2.0f, scale = 0.46f * (ib - it) / peak;
        const Rgb outside = theme::alpha(Rgb{44, 49, 53}, (89.0f + 0.5f) / 255.0f);
        for (int x = 0; x < W && N > 0; ++x) {
            const std::size_t a = std::size_t(x) * N / std::size_t(W);
            const std::size_t b = std::min(std::max(std::size_t(x + 1) * N / std::size_t(W), a + 1), N);
            float top = 0.0f, bottom = 0.0f;
            for (std::size_t j = a; j < b; ++j) {
                top = std::max(top, wf.columns[j].second);
                bottom = std::min(bottom, wf.columns[j].first);
            }
            const double t = len * (double(x) + 0.5) / double(W);
            const bool inside = std::any_of(state.slices.begin(), state.slices.end(),
                                            [&](const dsp::pruv::Slice& s) { return t >= s.s && t < s.e; });
            const float px = xl + float(x) + 0.5f;
            dl->AddLine(ImVec2(px, midy - scale * top), ImVec2(px, midy - scale * bottom),
                        theme::packed(inside ? kWaveIn : outside), 1.0f);
        }
        const float p = tap ? tap->meter(kSlotPlayhead) : 0.0f;
        if (p >= 0.0f && !off) {
            const float px = xl + w * float(double(p) / len);
            dl->AddLine(ImVec2(px, it), ImVec2(px, ib), theme::packed(kBright), 1.5f);
        }
    } else {
        std::string text;
        if (ui.cutting)
            text = fmt::format("Cutting {}\xE2\x80\xA6", *ui.cutting);
        else if (!state.source)
            text = "Drop a vocal (or any audio file) here, or open one above";
        else if (ui.unloadable)
            text = fmt::format("Cannot read {}: put it back, or open or drop another", file_label(*ui.unloadable));
        else
            text = "Loading the recording\xE2\x80\xA6";
        widgets::text(dl, kit::centre(box), widgets::kCentre, text, kGrey, 12.0f);
        if (dragging)
            dl->AddRect(ImVec2(box.x0 + 3.0f, box.y0 + 3.0f), ImVec2(box.x1 - 3.0f, box.y1 - 3.0f), theme::packed(kAccent),
                        4.0f, 0, 1.5f);
    }
    dl->AddRect(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), theme::packed(kBand), 4.0f, 0, 1.0f);

    // Cut strip.
    {
        const StripGrid g = strip_grid(n, L.x1 - L.x0, L.h);
        const float top = L.sb - L.h;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = L.x0 + (g.pad_w + 4.0f) * float(int(i) % g.columns);
            const float y = top + (g.pad_h + 4.0f) * float(int(i) / g.columns);
            const Rect pad{x, y, x + g.pad_w, y + g.pad_h};
            const float level = off ? 0.0f : ui.flash[i];
            const bool sel = i == selected && keymap != kSlices;
            detail::fill(dl, pad, pad_fill(0.85f * level), 4.0f);
            if (sel)
                dl->AddRect(ImVec2(x, y), ImVec2(pad.x1, pad.y1), theme::packed(accent), 4.0f, 0, 1.5f);
            else
                dl->AddRect(ImVec2(x, y), ImVec2(pad.x1, pad.y1), theme::packed(kLine), 4.0f, 0, 1.0f);
            const bool dark = level > 0.5f;
            const dsp::pruv::Slice& s = state.slices[i];
            widgets::text(dl, ImVec2(x + 6.0f, y + 9.0f), widgets::kLeftCentre, std::to_string(i + 1),
                          dark ? kDark : sel ? accent : kBright, 10.5f);
            if (g.pad_w >= 46.0f && keymap != kKeys)
                widgets::text(dl, ImVec2(x + g.pad_w - 5.0f, y + 9.0f), widgets::kRightCentre,
                              kit::note_name(std::uint8_t(std::min<std::size_t>(36 + i, 127))), dark ? kDark : kGrey, 8.5f);
            if (g.pad_h > 34.0f)
                widgets::text(dl, ImVec2(x + 6.0f, y + g.pad_h - 9.0f), widgets::kLeftCentre,
                              !s.name.empty() ? s.name : s.pitch ? note_of(*s.pitch) : std::string("\xC2\xB7"),
                              dark ? kDark : kWeak, 10.0f);
            if (s.rev)
                widgets::text(dl, ImVec2(x + g.pad_w - 5.0f, y + g.pad_h - 9.0f), widgets::kRightCentre, "REV",
                              dark ? kDark : kMarker, 8.0f);
            const std::string salt = std::to_string(i);
            const kit::Response r = kit::interact(kit::id_of({"pruv_pad", mid, salt}), pad, kit::kClick);
            if (r.clicked) pick_cut(host, track, model, i, keymap);
            if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                host.command("pruv_slice", json{{"target", std::string(track)}, {"slice", i}, {"reverse", !s.rev}});
            if (r.hovered) ImGui::SetTooltip("Click to hear (and pick it for the keys). Right-click to reverse it.");
        }
    }

    // Controls row.
    {
        const float u = ((L.x1 - L.x0) - 40.0f) / 100.0f;
        const float y0 = L.kt - 34.0f, y1 = L.kt - 10.0f;
        float x = L.x0;
        const auto next = [&](float width) {
            const Rect r{x, y0, x + width, y1};
            x += width + 8.0f;
            return r;
        };
        static const std::vector<std::string> kKeymaps = detail::strings({"Split", "Pads", "Keys"});
        param::choice_param(host, next(21.0f * u), "keymap", kKeymaps, accent);
        static const std::vector<std::string> kPlayWide = detail::strings({"Gate", "One-shot", "Loop"});
        static const std::vector<std::string> kPlayNarrow = detail::strings({"Gate", "1-shot", "Loop"});
        param::choice_param(host, next(25.0f * u), "play", L.wide ? kPlayWide : kPlayNarrow, accent);
        static const std::vector<std::string> kStutWide = detail::strings(
            {"Stutter off", "Stutter 1/8", "Stutter 1/16", "Stutter 1/32", "Stutter 1/8T", "Stutter 1/16T"});
        static const std::vector<std::string> kStutNarrow =
            detail::strings({"No stutter", "1/8", "1/16", "1/32", "1/8T", "1/16T"});
        if (const auto k = kit::dropdown(next(15.0f * u), {"pruv_stut", mid}, L.wide ? kStutWide : kStutNarrow,
                                         std::size_t(detail::choice(host, "stutter", 5))))
            param::send_json(host, json{{"stutter", *k}}, std::nullopt);
        static const std::vector<std::string> kHowWide =
            detail::strings({"Cut by notes", "Cut by transients", "Cut on 1/8 grid", "Cut on 1/16 grid"});
        static const std::vector<std::string> kHowNarrow = detail::strings({"Notes", "Hits", "1/8 grid", "1/16 grid"});
        if (const auto k = kit::dropdown(next(17.0f * u), {"pruv_how", mid}, L.wide ? kHowWide : kHowNarrow,
                                         how_entry(state.how)))
            if (n > 0 && !ui.cutting && state.source) {
                const Recut c = recut_of(*k);
                ui.cutting = "re-cut";
                host.request(kCutKey, "pruv",
                             json{{"how", std::string(c.how)}, {"grid", c.grid}, {"slices", std::max<std::size_t>(n, 16)}});
            }
        param::toggle_param(host, next(11.0f * u - 4.0f), "mono", "MONO", accent);
        param::toggle_param(host, next(11.0f * u - 4.0f), "pitch_lock", L.wide ? "IN TUNE" : "TUNE", accent);
    }
    dl->AddLine(ImVec2(L.x0, L.kt - 0.5f), ImVec2(L.x1, L.kt - 0.5f), theme::packed(kBand), 1.0f);

    // Knob row.
    {
        struct Knob {
            std::string_view key, label;
            kit::Fmt format;
        };
        static constexpr std::array<Knob, 10> kKnobs{{{"cutoff", "FILTER", kit::Fmt::Hz},
                                                      {"resonance", "RESO", kit::Fmt::Percent},
                                                      {"wobble", "WOBBLE", kit::Fmt::Percent},
                                                      {"drive", "DRIVE", kit::Fmt::Percent},
                                                      {"crush", "CRUSH", kit::Fmt::Percent},
                                                      {"squash", "SQUASH", kit::Fmt::Percent},
                                                      {"comp", "COMP", kit::Fmt::Percent},
                                                      {"delay", "DELAY", kit::Fmt::Percent},
                                                      {"reverb", "REVERB", kit::Fmt::Percent},
                                                      {"glide_ms", "GLIDE", kit::Fmt::Ms}}};
        const float k = std::min((L.x1 - L.x0) / 10.0f, L.knob + 60.0f);
        const bool filter_off = detail::choice(host, "filter", 3) == 0;
        for (std::size_t i = 0; i < kKnobs.size(); ++i) {
            const Knob& kn = kKnobs[i];
            Rgb c = kKnob;
            if (kn.key == "squash" || kn.key == "comp") c = kAccent;
            if (filter_off && (kn.key == "cutoff" || kn.key == "resonance" || kn.key == "wobble")) c = kGrey;
            if (off) c = kGrey;
            const kit::Fmt f = kn.format;
            param::knob_fmt(host, kn.key, kn.label, c, [f](double v) { return kit::show(f, v); },
                            L.x0 + k * (float(i) + 0.5f), L.kt + 10.0f + L.knob / 2.0f, L.knob);
        }
    }

    // Bottom row (wide only).
    if (L.wide) {
        label(dl, ImVec2(L.x0 + 1.0f, L.y1 - 29.0f), {0.0f, 0.5f}, "FILTER", kGrey);
        static const std::vector<std::string> kFilters = detail::strings({"Off", "Low", "High", "Band"});
        param::choice_param(host, Rect{L.x0, L.y1 - 22.0f, L.x0 + 230.0f, L.y1}, "filter", kFilters, accent);
        label(dl, ImVec2(L.x0 + 245.0f, L.y1 - 29.0f), {0.0f, 0.5f}, "WOBBLE", kGrey);
        static const std::vector<std::string> kRates = detail::strings({"1/1", "1/2", "1/4", "1/8", "1/16", "1/4t"});
        if (const auto k = kit::dropdown(Rect{L.x0 + 244.0f, L.y1 - 22.0f, L.x0 + 334.0f, L.y1}, {"pruv_wr", mid}, kRates,
                                         std::size_t(detail::choice(host, "wobble_rate", 5))))
            param::send_json(host, json{{"wobble_rate", *k}}, std::nullopt);
        const float xf = L.x0 + 348.0f, c = field_cell(L);
        const bool narrow = narrow_fields(c);
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            ImVec2 cursor(xf + c * float(i), L.y1 - 34.0f);
            // Values still too wide for a narrow cell are drawn smaller, and cut where even that does not fit.
            ImGui::PushClipRect(ImVec2(cursor.x, cursor.y), ImVec2(cursor.x + c - 6.0f, L.y1), true);
            const std::string_view shown = narrow ? kFields[i].narrow : kFields[i].label;
            const Rect label = widgets::caps_fit(dl, ImVec2(cursor.x + 1.0f, cursor.y + 5.0f), widgets::kLeftCentre,
                                                 shown, param::kFieldLabel, c - 7.0f);
            widgets::tooltip_if_hovered(label, kFields[i].label, shown);
            cursor.y += 12.0f;
            param::field_param(host, cursor, kFields[i].key, "", kFields[i].format, ImVec2(c - 6.0f, 22.0f));
            ImGui::PopClipRect();
        }
    }
}

}  // namespace panels::pruv
