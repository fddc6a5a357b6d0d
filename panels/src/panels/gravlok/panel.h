// The drum sampler's editor panel: one frame of it. Takes the replies of its requests and dialogs, keeps the
// pad lights and output meters moving from the meter tap, derives the kit view, then draws the header (mark,
// previous/next kit, the kit-name button, Mixed/Raw and the mix, meters, status) and the body: the missing-kit
// banner or browser without a kit; with one, the wide layout (pads, kit card, mic mixer, pad editor or browser)
// or, below 760 points, the compact one (pads and a few knobs). Templates over the PanelHost concept. Depends on
// the panel's sections, the kit cache's status and the meter tap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "dsp/gravlok/library/set_aside.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/tap/fx_tap.h"
#include "fx_presets/files.h"
#include "panels/gravlok/browser.h"
#include "panels/gravlok/editor.h"
#include "panels/gravlok/kit_card.h"
#include "panels/gravlok/pads.h"
#include "panels/host/link.h"
#include "panels/kit/button.h"

namespace panels::gravlok {

inline constexpr float kWideFrom = 760.0f;
inline constexpr float kMeterDecay = 0.88f;
inline constexpr float kGlowDecay = 0.86f;
inline constexpr float kGrDecay = 0.9f;
inline constexpr double kKitsRetrySeconds = 5.0;

// The larger of two values, ignoring a NaN.
inline float fmax_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// [any thread] The width of an output meter's fill for a linear peak: -48 dBFS empty, 0 dBFS full, 54 wide.
inline float meter_fill(float v) {
    const float db = 20.0f * std::log10(std::max(v, 1e-7f));
    return 54.0f * std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
}
inline Rgb meter_colour(float v) { return v > 0.7f ? pal::kHot : v > 0.35f ? pal::kWarm : pal::kNormal; }

// [any thread] The header's status text for a cache status; `kit_state` is the tap's meter 4.
inline std::string status_text(const dsp::gravlok::kit::Status& status, float kit_state) {
    namespace gk = dsp::gravlok::kit;
    if (const auto* l = std::get_if<gk::Loading>(&status)) return fmt::format("LOADING {:.0f}%", l->progress * 100.0f);
    if (std::holds_alternative<gk::Absent>(status)) return kit_state > 0.25f ? "LOADING" : "";
    if (const auto* f = std::get_if<gk::Failed>(&status)) {
        (void)f;
        return "KIT FAILED TO LOAD";
    }
    const gk::Kit& k = *std::get<gk::Ready>(status).kit;
    std::size_t hits = 0;
    for (const auto& pad : k.pads)
        for (const auto& layer : pad.layers) hits += layer.rrs.size();
    const std::size_t mics = k.manifest.mics.size();
    std::string text = fmt::format("{:.1f} MB  \xC2\xB7  {} hits  \xC2\xB7  {} mic{}", double(k.bytes) / 1048576.0, hits,
                                   mics, mics == 1 ? "" : "s");
    // The pads whose samples could not all be had are counted, so a kit that loaded with gaps says so.
    if (const std::size_t n = k.faults.size(); n > 0)
        text += fmt::format("  \xC2\xB7  {} PAD{} WITH FAILED SAMPLES", n, n == 1 ? "" : "S");
    return text;
}

// [any thread] The loaded kit of a cache status; none while it loads or when it failed.
inline const dsp::gravlok::kit::Kit* ready_kit(const dsp::gravlok::kit::Status& status) {
    const auto* ready = std::get_if<dsp::gravlok::kit::Ready>(&status);
    return ready && ready->kit ? ready->kit.get() : nullptr;
}

// [any thread] The header's notice for a kit with pads it cannot play in full, in two lines: the pads ("Can't
// play in full: Snare (38), Hat (42)") and the first file with its reason; empty for a whole kit.
inline std::pair<std::string, std::string> fault_notice(const dsp::gravlok::kit::Kit& k) {
    if (k.faults.empty()) return {};
    std::string pads = "Can't play in full: ";
    for (std::size_t i = 0; i < k.faults.size(); ++i)
        pads += fmt::format("{}{} ({})", i ? ", " : "", k.faults[i].name, k.faults[i].note);
    return {pads, k.faults.front().files.empty() ? std::string() : k.faults.front().files.front()};
}

// [any thread] The note the panel selects: the stored one when the kit has it, else 36 when present, else the
// first pad's note; 36 for a kit without pads.
inline std::uint8_t select_note(const dsp::gravlok::kit::Manifest& kit, std::optional<std::uint8_t> stored) {
    const auto has = [&](std::uint8_t n) {
        return std::any_of(kit.pads.begin(), kit.pads.end(), [n](const auto& p) { return p.note == n; });
    };
    if (stored && has(*stored)) return *stored;
    if (has(36) || kit.pads.empty()) return 36;
    return kit.pads.front().note;
}

// [any thread] The kit a previous (step -1) or next (+1) button loads from the installed list: the entry next
// to the loaded kit's id with wrap-around, the first when the loaded kit is not listed; none for an empty list.
inline const nlohmann::json* step_target(const nlohmann::json& installed, const std::optional<std::string>& loaded,
                                         int step) {
    if (!installed.is_array() || installed.empty()) return nullptr;
    const std::size_t n = installed.size();
    if (loaded)
        for (std::size_t p = 0; p < n; ++p) {
            const auto& e = installed[p];
            if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == *loaded)
                return &installed[step < 0 ? (p + n - 1) % n : (p + 1) % n];
        }
    return &installed[0];
}

// [main thread] Takes the replies of the panel's requests and dialogs.
template <host::PanelHost H>
void take_replies(H& host, GravlokUi& g, std::string_view track) {
    if (auto a = host.reply("gv_kits")) {
        g.kits_pending = false;
        g.kits_failed = !*a;
        if (*a)
            g.kits = std::move(**a);
        else
            host.status(a->error(), true);
    }
    if (auto a = host.reply("gv_save")) {
        g.saving.reset();
        if (*a) {
            const nlohmann::json& v = **a;
            const std::string saved =
                v.is_object() && v.contains("saved") && v["saved"].is_string() ? v["saved"].get<std::string>() : "";
            host.status("Saved kit " + saved, false);
            g.kits.reset();
        } else {
            host.status(a->error(), true);
        }
    }
    // A save that finds another one (of another program, or of another instance) holding one of the kits folder's
    // locks waits for it, up to the lock's patience for all its waits together: the status line names the lock
    // waited on until the reply comes.
    if (g.saving) {
        namespace set_aside = dsp::gravlok::library::set_aside;
        if (const auto lock = set_aside::waiting_on(); lock && lock != g.save_wait_told) {
            g.save_wait_told = lock;
            host.status(fmt::format("Saving kit {}: waiting for another save into the kits folder to end ({} is held; "
                                    "at most {} in all)\xE2\x80\xA6",
                                    *g.saving, fx_presets::files::shown(*lock),
                                    set_aside::patience_text(set_aside::lock_patience())),
                        false);
        }
    }
    for (const bool rr : {false, true}) {
        auto a = host.reply(rr ? "gv_pick_rr" : "gv_pick_replace");
        if (!a || !*a || !(**a).is_string()) continue;
        nlohmann::json args{{"track", track}, {"pad", g.pick_pad}, {"file", (**a).template get<std::string>()}};
        if (rr)
            args["mode"] = "rr";
        else
            g.selected_hit.reset();
        host.command("gravlok_sample_assign", std::move(args));
    }
}

// [main thread] Moves the per-note lights and gain-reduction readings one frame on, from the tap's pad peaks
// and reductions and the click times; answers whether any pad still glows.
inline bool step_lights(GravlokUi& g, const std::array<float, 128>& peaks, const std::array<float, 128>& grs,
                        double now) {
    bool lit = false;
    for (std::size_t i = 0; i < 128; ++i) {
        g.pad_gr[i] = fmax_nan(grs[i], g.pad_gr[i] * kGrDecay);
        const float flash = float(std::clamp((g.flash_at[i] - now + 0.25) * 4.0, 0.0, 1.0));
        g.glow[i] = fmax_nan(fmax_nan(peaks[i] * 1.6f, flash), g.glow[i] * kGlowDecay);
        lit = lit || g.glow[i] > 0.01f;
    }
    return lit;
}

// [main thread, inside a frame] The header row.
template <host::PanelHost H>
void gv_header(H& host, GravlokUi& g, const Rect& rect, std::string_view track, const std::array<float, 2>& meters,
               const dsp::gravlok::kit::Status& status, float voices, float kit_state) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float x0 = rect.x0, y0 = rect.y0, x1 = rect.x1;
    const float w = x1 - x0 - 16.0f, cy = y0 + 23.0f;
    const bool wide = w >= kWideFrom;
    const Derived& d = g.derived;
    mark_art(p, {x0 + 7.0f, y0 + 8.0f, x0 + 37.0f, y0 + 38.0f}, pal::kAccent);

    std::string name = "No kit loaded";
    if (d.kit)
        name = d.kit->name;
    else if (d.kit_error && !d.kit_folder.empty())
        name = d.kit_folder;
    else if (const auto m = dsp::gravlok::missing_kit(d.state))
        name = m->name;

    static const nlohmann::json kEmpty = nlohmann::json::array();
    // After a failed list the header asks again only every few seconds, not every frame.
    if (!g.kits && !g.kits_pending && (!g.kits_failed || host.now() - g.kits_asked_at >= kKitsRetrySeconds))
        gv_refresh_kits(host, g, false);
    const nlohmann::json& installed =
        g.kits && g.kits->is_object() && g.kits->contains("installed") && (*g.kits)["installed"].is_array()
            ? (*g.kits)["installed"]
            : kEmpty;

    for (int i = 0; i < 2; ++i) {
        const Rect r{x0 + 42.0f + 24.0f * float(i), y0 + 11.0f, x0 + 64.0f + 24.0f * float(i), y0 + 35.0f};
        const kit::Response resp = kit::interact(kit::id_of({"gv_step", std::to_string(i)}), r, kit::kClick);
        wx::tbtn_at(resp, "", false, pal::kAccent);
        // The chevron is drawn: the interface faces have no single angle quotation marks.
        const float mx = (r.x0 + r.x1) / 2.0f, my = (r.y0 + r.y1) / 2.0f, dx = i == 0 ? 1.5f : -1.5f;
        const ImVec2 chevron[3] = {{mx + dx, my - 4.0f}, {mx - dx, my}, {mx + dx, my + 4.0f}};
        p->AddPolyline(chevron, 3, col(resp.hovered ? pal::kText : pal::kAccent), 0, 1.5f);
        if (resp.hovered) tip(i == 0 ? "Previous kit" : "Next kit");
        if (resp.clicked) {
            const std::optional<std::string> loaded = d.kit ? std::optional(d.kit->id) : std::nullopt;
            if (const nlohmann::json* target = step_target(installed, loaded, i == 0 ? -1 : 1)) {
                const std::string path = target->is_object() && target->contains("path") && (*target)["path"].is_string()
                                             ? (*target)["path"].get<std::string>()
                                             : "";
                nlohmann::json args{{"track", track}, {"kit", path}};
                // Stepping away from a kit that is not there keeps the user's pad and mic settings, as the
                // browser's pick does.
                if (!d.kit && dsp::gravlok::missing_kit(d.state)) args["keep_shaping"] = true;
                host.command("gravlok_kit_load", std::move(args));
            }
        }
    }

    const float kw = std::clamp(0.26f * w, 150.0f, 260.0f);
    const Rect nb{x0 + 92.0f, y0 + 11.0f, x0 + 92.0f + kw, y0 + 35.0f};
    const kit::Response nr = kit::interact(kit::id_of({"gv_kitname"}), nb, kit::kClick);
    p->AddRectFilled(ImVec2(nb.x0, nb.y0), ImVec2(nb.x1, nb.y1),
                     col(g.browser_open ? pal::kNameOpen : nr.hovered ? pal::kNameHover : pal::kNameNormal), 3.0f);
    kit::inner_border(p, nb, pal::kOutline, 3.0f);
    widgets::text_clipped(p, {nb.x0 + 9.0f, nb.y0, nb.x1 - 22.0f, nb.y1}, name, pal::kText, 12.5f);
    const float tx = nb.x1 - 11.0f, my = (nb.y0 + nb.y1) / 2.0f;
    p->AddTriangleFilled(ImVec2(tx - 3.5f, my - 1.5f), ImVec2(tx + 3.5f, my - 1.5f), ImVec2(tx, my + 2.5f),
                         col(pal::kWeak));
    if (nr.hovered) tip("Browse kits: installed and downloadable");
    if (nr.clicked) {
        g.browser_open = !g.browser_open;
        if (g.browser_open) gv_refresh_kits(host, g, false);
    }

    float ax = nb.x1 + 10.0f;
    if (d.kit && !d.kit->mixes.empty()) {
        static const std::vector<std::string> kRaw{"Mixed", "Raw"};
        const Rect sw{ax, y0 + 12.0f, ax + 118.0f, y0 + 34.0f};
        if (const auto pick = kit::segmented(sw, {"gv_rawsw"}, kRaw, d.state.raw ? 1 : 0, pal::kAccent))
            host.command("gravlok_mix", nlohmann::json{{"track", track}, {"raw", *pick == 1}});
        if (kit::interact(kit::id_of({"gv_rawsw_tip"}), sw, kit::kHover).hovered)
            tip("Mixed: the kit as produced (pad EQ, compression, bus). Raw: the samples as recorded. Your own edits "
                "stay on top either way.");
        std::vector<std::string> names;
        for (const auto& m : d.kit->mixes) names.push_back(m.name);
        const auto index_of = [&](const std::optional<std::string>& n) -> std::optional<std::size_t> {
            if (!n) return std::nullopt;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == *n) return i;
            return std::nullopt;
        };
        const std::size_t sel = index_of(d.base.mix).value_or(index_of(d.state.mix).value_or(0));
        const Rect ms{ax + 124.0f, y0 + 12.0f, ax + 242.0f, y0 + 34.0f};
        if (const auto pick = kit::dropdown(ms, {"gv_mixsel"}, names, sel))
            if (*pick != sel) host.command("gravlok_mix", nlohmann::json{{"track", track}, {"mix", names[*pick]}});
        if (d.state.raw)
            p->AddRectFilled(ImVec2(ms.x0 + 1.0f, ms.y0 + 1.0f), ImVec2(ms.x1 - 1.0f, ms.y1 - 1.0f),
                             col(at_alpha({12, 13, 15}, 127)), 3.0f);
        ax = ms.x1 + 12.0f;
    }

    for (int c = 0; c < 2; ++c) {
        const float top = y0 + (c == 0 ? 14.0f : 24.0f);
        const float left = x1 - 62.0f;
        p->AddRectFilled(ImVec2(left, top), ImVec2(x1 - 8.0f, top + 8.0f), col(pal::kWell), 2.0f);
        const float fw = meter_fill(meters[std::size_t(c)]);
        if (fw > 0.0f)
            p->AddRectFilled(ImVec2(left, top), ImVec2(left + fw, top + 8.0f), col(meter_colour(meters[std::size_t(c)])),
                             2.0f);
    }

    float ra = x1 - 74.0f;
    if (wide) {
        const Rect lr = host::link(host, ra, cy, {1.0f, 0.5f}, "Break a song into a kit: open in Korvane", maker_url(),
                                   "gv_extract", pal::kMuted, pal::kText);
        mark(p, {lr.x0 - 19.0f, cy - 7.0f, lr.x0 - 5.0f, cy + 7.0f}, pal::kAccent);
        ra = lr.x0 - 36.0f;
    }
    const bool loading = std::holds_alternative<dsp::gravlok::kit::Loading>(status);
    const dsp::gravlok::kit::Kit* loaded = ready_kit(status);
    const bool gaps = loaded && !loaded->faults.empty();
    const auto fits = [&](const std::string& t) { return ax + 96.0f < ra - 5.9f * float(t.size()); };
    if (wide || loading || gaps) {
        std::string t = status_text(status, kit_state);
        // A kit with gaps: narrow, the header says only how many pads; wide, the notice beside the kit's
        // category names them, and the load status stays as for a whole kit.
        if (gaps) t = wide ? t.substr(0, t.rfind("  \xC2\xB7")) : t.substr(t.rfind("\xC2\xB7") + 4);
        if (!t.empty() && fits(t)) {
            const Rect tr = widgets::num(p, ImVec2(ra, cy), widgets::kRightCentre, t,
                                         loaded && (wide || !gaps) ? pal::kMuted : pal::kAccent, 9.5f);
            if (gaps && !wide && kit::interact(kit::id_of({"gv_gaps_count"}), tr, kit::kHover).hovered)
                tip(dsp::gravlok::kit::fault_lines(*loaded));
            ra = tr.x0 - 14.0f;
        }
    }
    if (wide) {
        const std::string t = fmt::format("{:.0f} VOICES", voices);
        if (fits(t)) {
            const Rect tr = widgets::num(p, ImVec2(ra, cy), widgets::kRightCentre, t, pal::kMuted, 9.5f);
            ra = tr.x0 - 14.0f;
        }
    }
    if (wide && d.kit) {
        std::string cat = d.kit->category;
        for (char& c : cat) c = char(std::toupper(static_cast<unsigned char>(c)));
        const Rect cr = widgets::caps(p, ImVec2(ax, cy), widgets::kLeftCentre, cat, pal::kAccent);
        if (ra - cr.x1 > 80.0f && gaps) {
            // Where the kit is described, what it cannot play: the pads and the first reason; every file and its
            // reason under the pointer.
            const auto [pads, first] = fault_notice(*loaded);
            widgets::text_clipped(p, {cr.x1 + 10.0f, y0 + 8.0f, ra, y0 + 23.0f}, pads, pal::kHot, 11.0f);
            widgets::text_clipped(p, {cr.x1 + 10.0f, y0 + 23.0f, ra, y0 + 38.0f}, first, pal::kWeak, 10.5f);
            if (kit::interact(kit::id_of({"gv_gaps"}), {cr.x1 + 10.0f, y0 + 8.0f, ra, y0 + 38.0f}, kit::kHover).hovered)
                tip(dsp::gravlok::kit::fault_lines(*loaded));
        } else if (ra - cr.x1 > 80.0f) {
            std::string about = d.kit->about;
            if (d.state.raw) {
                about = "Raw: the samples as recorded, only the kit's level calibration.";
            } else if (d.base.mix) {
                for (const auto& m : d.kit->mixes)
                    if (m.name == *d.base.mix) {
                        about = m.about;
                        break;
                    }
            }
            widgets::text_clipped(p, {cr.x1 + 10.0f, y0 + 8.0f, ra, y0 + 38.0f}, about, pal::kWeak, 11.0f);
        }
    }
}

// [main thread, inside a frame] The well over B with a card of at most `widest` points centred on it; the card.
inline Rect gv_card(ImDrawList* p, const Rect& B, float widest) {
    p->AddRectFilled(ImVec2(B.x0, B.y0), ImVec2(B.x1, B.y1), col(pal::kWell), 4.0f);
    const float hw = std::min(B.x1 - B.x0 - 40.0f, widest) / 2.0f;
    const float cx = (B.x0 + B.x1) / 2.0f, cyy = (B.y0 + B.y1) / 2.0f;
    const Rect c{cx - hw, cyy - 66.0f, cx + hw, cyy + 66.0f};
    p->AddRectFilled(ImVec2(c.x0, c.y0), ImVec2(c.x1, c.y1), col(pal::kCard), 5.0f);
    kit::inner_border(p, c, pal::kOutline, 5.0f);
    return c;
}

// [main thread, inside a frame] The card of a kit whose folder is there but whose document cannot be read: the
// reader's error, which names the document's path, and a way to another kit.
inline void gv_unreadable(GravlokUi& g, const Rect& B, const std::string& error) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Rect c = gv_card(p, B, 560.0f);
    const float L = c.x0 + 18.0f, R = c.x1 - 18.0f, T = c.y0 + 16.0f, E = c.y1 - 16.0f;
    widgets::text(p, ImVec2(L, T + 10.0f), widgets::kLeftCentre, "This kit can't be loaded:",
                  pal::kText, 12.5f);
    // The reader's message, over two rows when it is long: the path first, the reason after it.
    const std::size_t cut = error.find(": ");
    if (cut != std::string::npos && wx::text_width(error, 10.5f) > R - L) {
        widgets::text_clipped(p, {L, T + 26.0f, R, T + 42.0f}, error.substr(0, cut), pal::kHot, 10.5f);
        widgets::text_clipped(p, {L, T + 42.0f, R, T + 58.0f}, error.substr(cut + 2), pal::kHot, 10.5f);
    } else {
        widgets::text_clipped(p, {L, T + 26.0f, R, T + 42.0f}, error, pal::kHot, 10.5f);
    }
    if (wx::button_at({L, E - 30.0f, L + 112.0f, E - 2.0f}, {"gv_browse3"}, "Browse kits", wx::kNoIcon,
                      wx::Kind::Secondary, true)
            .clicked)
        g.browser_open = true;
}

// [main thread, inside a frame] The banner in place of a kit that is not on this computer.
template <host::PanelHost H>
void gv_missing(H& host, GravlokUi& g, const Rect& B, const dsp::gravlok::Missing& m) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Rect c = gv_card(p, B, 460.0f);
    const float L = c.x0 + 18.0f, R = c.x1 - 18.0f, T = c.y0 + 16.0f, E = c.y1 - 16.0f;
    const auto title = [&](const std::string& t, float size) {
        widgets::text(p, ImVec2(L, T + 10.0f), widgets::kLeftCentre, t, pal::kText, size);
    };
    const auto second = [&](std::string_view t) {
        widgets::text(p, ImVec2(L, T + 30.0f), widgets::kLeftCentre, t, pal::kWeak, 11.0f);
    };
    const auto third = [&](std::string_view t) {
        widgets::text_clipped(p, {L, T + 40.0f, R, T + 56.0f}, t, pal::kMuted, 10.5f);
    };
    if (m.stage == "unavailable") {
        const dsp::gravlok::MissingText words = dsp::gravlok::missing_text(m);
        title(words.title, 12.5f);
        if (m.folder) {
            widgets::text_clipped(p, {L, T + 22.0f, R, T + 38.0f}, words.second, pal::kWeak, 11.0f);
            third(words.third);
        } else {
            second(words.second);
        }
        if (wx::button_at({L, E - 30.0f, L + 112.0f, E - 2.0f}, {"gv_browse2"}, "Browse kits", wx::kNoIcon,
                          wx::Kind::Secondary, true)
                .clicked)
            g.browser_open = true;
        return;
    }
    if (m.stage == "failed") {
        const dsp::gravlok::MissingText words = dsp::gravlok::missing_text(m);
        title(words.title, 12.5f);
        if (m.folder) {
            widgets::text_clipped(p, {L, T + 22.0f, R, T + 38.0f}, words.second, pal::kWeak, 11.0f);
            third(words.third);
        } else if (!words.second.empty()) {
            widgets::text_clipped(p, {L, T + 26.0f, R, T + 42.0f}, words.second, pal::kMuted, 10.5f);
        }
        if (wx::button_at({L, E - 30.0f, L + 96.0f, E - 2.0f}, {"gv_retry"}, "Retry", wx::kNoIcon, wx::Kind::Primary,
                          true)
                .clicked)
            host.command("gravlok_pack_install", nlohmann::json{{"id", m.id}, {"wait", false}});
        if (wx::button_at({L + 104.0f, E - 30.0f, L + 216.0f, E - 2.0f}, {"gv_browse"}, "Browse kits", wx::kNoIcon,
                          wx::Kind::Secondary, true)
                .clicked)
            g.browser_open = true;
        return;
    }
    const char* word = m.stage == "done"        ? "Loading"
                       : m.stage == "verifying" ? "Checking"
                       : m.stage == "unpacking" ? "Unpacking"
                                                : "Getting";
    title(fmt::format("{} {}\xE2\x80\xA6", word, m.name), 13.0f);
    second(m.starter ? "Your first drum kit is downloading. It plays as soon as it lands."
                     : "This project's kit is downloading. It loads by itself when it lands.");
    p->AddRectFilled(ImVec2(L, E - 26.0f), ImVec2(R, E - 18.0f), col(pal::kWell), 4.0f);
    double f = 1.0;
    if (m.stage == "waiting" || m.stage == "downloading")
        f = m.total > 0 ? std::min(double(m.bytes) / double(m.total), 1.0) : 0.0;
    if (f > 0.0) p->AddRectFilled(ImVec2(L, E - 26.0f), ImVec2(L + float(f) * (R - L), E - 18.0f), col(pal::kAccent), 4.0f);
    const std::string size = m.total > 0  ? fmt::format("{:.0f} / {:.0f} MB", double(m.bytes) / 1048576.0,
                                                        double(m.total) / 1048576.0)
                             : m.bytes > 0 ? fmt::format("{:.0f} MB", double(m.bytes) / 1048576.0)
                                           : std::string("starting");
    widgets::num(p, ImVec2(R, E - 4.0f), widgets::kRightCentre, size, pal::kMuted, 9.5f);
}

// [main thread, inside a frame] One frame of the panel in `rect` (the window less the footer).
template <host::PanelHost H>
void panel(H& host, const Rect& rect, std::string_view track, const commands::model::Plugin& model,
           std::array<float, 2>& meters, GravlokUi& g) {
    namespace gk = dsp::gravlok::kit;
    const std::shared_ptr<dsp::tap::FxTap> tap = host.tap();
    take_replies(host, g, track);
    if (g.glow.size() != 128) {
        g.glow.assign(128, 0.0f);
        g.pad_gr.assign(128, 0.0f);
        g.flash_at.assign(128, -10.0);
    }
    const double now = host.now();
    const double rate = tap && tap->sr() > 1000.0f ? double(tap->sr()) : host.sample_rate();
    gv_derive(g.derived, model, rate, now);

    std::array<float, 128> peaks{}, grs{};
    float bus_gr = 0.0f, voices = 0.0f, kit_state = 0.0f;
    if (tap) {
        if (tap->ring_count() > 0) tap->ring(0).latest(peaks);
        if (tap->ring_count() > 1) tap->ring(1).latest(grs);
        bus_gr = tap->meter(0);
        voices = tap->meter(3);
        kit_state = tap->meter(4);
        for (std::size_t c = 0; c < 2; ++c) meters[c] = fmax_nan(tap->take_meter(1 + c), meters[c] * kMeterDecay);
    }
    // Between frames nothing else asks for a redraw: the editor draws at the host timer's rate.
    step_lights(g, peaks, grs, now);
    const gk::Status status = gk::status(g.derived.load_key);

    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), col(pal::kBackground));
    gv_header(host, g, rect, track, meters, status, voices, kit_state);

    const Rect B{rect.x0 + 8.0f, rect.y0 + 44.0f, rect.x1 - 8.0f, rect.y1 - 8.0f};
    const float w = B.x1 - B.x0, h = B.y1 - B.y0;
    const bool wide = w >= kWideFrom;
    const Derived& d = g.derived;
    if (!d.kit && d.kit_error && !g.browser_open) {
        gv_unreadable(g, B, *d.kit_error);
        return;
    }
    if (!d.kit) {
        const auto missing = dsp::gravlok::missing_kit(d.state);
        if (!missing || g.browser_open) {
            if (wide)
                gv_browser(host, g, B, track, "");
            else
                widgets::text(p, ImVec2((B.x0 + B.x1) / 2.0f, (B.y0 + B.y1) / 2.0f), widgets::kCentre,
                              "Pick a kit: click the kit name above", pal::kWeak, 12.0f);
        } else {
            gv_missing(host, g, B, *missing);
        }
        return;
    }
    const std::uint8_t note = select_note(*d.kit, g.selected_pad);
    g.selected_pad = note;
    const auto& pads = d.kit->pads;
    std::span<const gk::PadFault> faults;
    if (const gk::Kit* loaded = ready_kit(status)) faults = loaded->faults;
    if (wide) {
        const float cw = std::min(std::max(0.4f * w, 380.0f), 600.0f);
        const float c = B.x0 + cw;
        const bool mixer = d.kit->mics.size() >= 2;
        const float py = mixer ? B.y1 - 398.0f : B.y1 - 258.0f;
        gv_pads(host, g, {B.x0, B.y0, c, py}, track, pads, note, faults);
        gv_kitcard(host, g, model, {B.x0, py + 8.0f, c, py + 258.0f}, bus_gr);
        if (mixer) gv_mics(host, g, track, {B.x0, py + 266.0f, c, B.y1}, d.kit->mics);
        const Rect right{c + 8.0f, B.y0, B.x1, B.y1};
        if (g.browser_open) {
            gv_browser(host, g, right, track, d.kit->id);
        } else {
            gv_editor(host, g, right, track, pads, note, status);
        }
        return;
    }
    const float gw = std::min(0.56f * w, 1.5f * h);
    gv_pads(host, g, {B.x0, B.y0, B.x0 + gw, B.y1}, track, pads, note, faults);
    const float X0 = B.x0 + gw + 8.0f, X1 = B.x1;
    std::string pad_name;
    for (const auto& pd : pads)
        if (pd.note == note) {
            pad_name = pd.name;
            break;
        }
    widgets::text_clipped(p, {X0, B.y0, X1, B.y0 + 18.0f}, pad_name, pal::kText, 12.5f);
    const float ks = std::clamp((h - 24.0f - 114.0f - 16.0f) / 3.0f, 18.0f, 32.0f);
    const float rh = ks + 34.0f;
    namespace pf = st::pad_field;
    const RowItem first[] = {{pf::tune_st, "TUNE"}, {pf::decay_ms, "DECAY"}};
    const RowItem second[] = {{pf::level_db, "LEVEL"}, {pf::drive, "DRIVE"}};
    gv_row(host, g, {X0, B.y0 + 24.0f, X1, B.y0 + 24.0f + rh}, track, note, first, ks, pal::kAccent);
    gv_row(host, g, {X0, B.y0 + 28.0f + rh, X1, B.y0 + 28.0f + 2.0f * rh}, track, note, second, ks, pal::kAccent);
    if (B.y0 + 46.0f + 3.0f * rh < B.y1) {
        const float s = std::min((X1 - X0) / 2.0f, ks + 62.0f);
        const float mid = (X0 + X1) / 2.0f, ky = B.y0 + 34.0f + 2.0f * rh + ks / 2.0f;
        param::knob_fmt(host, "glue", "GLUE", pal::kAccent, param::Formatter(pct_or_off), mid - s / 2.0f, ky, ks);
        param::knob_fmt(host, "room", "ROOM", pal::kAccent, param::Formatter(pct_or_off), mid + s / 2.0f, ky, ks);
    }
    widgets::caps(p, ImVec2((X0 + X1) / 2.0f, B.y1 - 6.0f), widgets::kCentre, "EXPAND FOR THE FULL KIT", pal::kMuted);
}

}  // namespace panels::gravlok
