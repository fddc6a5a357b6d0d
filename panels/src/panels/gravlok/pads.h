// The drum sampler panel's pads grid: the kit's pads as a 4 x 4 grid of tiles, filled from the bottom row up
// and paged in banks of 16, each tile with its name, note, layer dots, solo and mute badges, a mark for the
// user's own sample, a mark for a pad whose samples failed to load and a glow while it sounds. A click selects
// the pad and plays it (higher on the tile is harder); a file dropped on a tile replaces its sample. Templates
// over the PanelHost concept. Depends on the panel's controls and drawing helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "panels/gravlok/controls.h"

namespace panels::gravlok {

inline constexpr std::size_t kPadsPerBank = 16;
inline constexpr float kTileGap = 6.0f;
inline constexpr Rgb kSelectedBorder{242, 221, 183};

// [any thread] The tile of position i (0..15) of a page in the content rectangle: the first pad bottom left.
inline Rect tile_rect(const Rect& c, std::size_t i) {
    const float w = (c.x1 - c.x0 - 18.0f) / 4.0f, h = (c.y1 - c.y0 - 18.0f) / 4.0f;
    const float col_ = float(i % 4), row = float(3 - i / 4);
    const float x = c.x0 + (w + kTileGap) * col_, y = c.y0 + (h + kTileGap) * row;
    return {x, y, x + w, y + h};
}

// [any thread] The audition velocity of a click at height y on a tile: 127 at the top edge, 40 at the bottom.
inline int click_velocity(const Rect& tile, std::optional<float> y) {
    if (!y) return 110;
    const double v = std::clamp(double(tile.y1 - *y) / double(tile.y1 - tile.y0), 0.0, 1.0);
    return int(std::round(40.0 + 87.0 * v));
}

// [main thread, inside a frame] The pads card in `r` for one frame.
// `faults` are the loaded kit's pads that cannot play in full (marked on their tiles, the reasons in the tip).
template <host::PanelHost H>
void gv_pads(H& host, GravlokUi& g, const Rect& r, std::string_view track,
             std::span<const dsp::gravlok::kit::PadDef> pads, std::uint8_t selected,
             std::span<const dsp::gravlok::kit::PadFault> faults = {}) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const Rect C = card(p, r, fmt::format("PADS  \xC2\xB7  {}", pads.size()));
    const std::size_t banks = std::max<std::size_t>((pads.size() + kPadsPerBank - 1) / kPadsPerBank, 1);
    if (g.bank >= banks) g.bank = 0;
    if (banks >= 2) {
        std::vector<std::string> names;
        for (std::size_t b = 0; b < banks; ++b) names.emplace_back(1, char('A' + b));
        const Rect sr{r.x1 - 10.0f - 26.0f * float(banks), r.y0 + 4.0f, r.x1 - 10.0f, r.y0 + 22.0f};
        if (const auto pick = kit::segmented(sr, {"gv_bank"}, names, g.bank, pal::kAccent)) g.bank = *pick;
    }
    g.pads_area = std::pair(C, host.now());
    const std::size_t first = kPadsPerBank * g.bank;
    const std::size_t count = pads.size() > first ? std::min(pads.size() - first, kPadsPerBank) : 0;

    const std::optional<std::vector<std::string>> dropped = host.pending_drop();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool known = ImGui::IsMousePosValid(&mouse);
    const bool dragging = dropped && known;
    std::optional<std::uint8_t> target;

    for (std::size_t i = 0; i < kPadsPerBank; ++i) {
        const Rect t = tile_rect(C, i);
        if (i >= count) {
            kit::inner_border(p, t, pal::kOutline, 3.0f);
            continue;
        }
        const auto& pad = pads[first + i];
        const std::uint8_t note = pad.note;
        const float glow = note < g.glow.size() ? std::clamp(g.glow[note], 0.0f, 1.0f) : 0.0f;
        const st::PadValues v = pad_values(g.derived, note);
        const bool solo = v[st::pad_field::solo] > 0.5, muted = v[st::pad_field::mute] > 0.5;
        const bool silent = muted || (g.derived.any_solo && v[st::pad_field::solo] < 0.5);
        const bool bright = glow > 0.55f;
        const kit::Response resp = kit::interact(kit::id_of({"gv_pad", std::to_string(note)}), t, kit::kClick);

        p->AddRectFilled(ImVec2(t.x0, t.y0), ImVec2(t.x1, t.y1),
                         col(mix_rgb(resp.hovered ? pal::kNameHover : pal::kNameNormal, pal::kAccent, glow * 0.72)), 3.0f);
        p->AddRectFilled(ImVec2(t.x0 + 1.0f, t.y1 - 2.0f), ImVec2(t.x1 - 1.0f, t.y1 - 1.0f),
                         col(at_alpha(pal::kAccent, silent ? 38 : 140)));
        if (dragging && inside(t, mouse)) {
            target = note;
            p->AddRect(ImVec2(t.x0 + 1.0f, t.y0 + 1.0f), ImVec2(t.x1 - 1.0f, t.y1 - 1.0f), col(pal::kAccent), 3.0f, 0, 2.0f);
        } else if (note == selected) {
            p->AddRect(ImVec2(t.x0 + 0.75f, t.y0 + 0.75f), ImVec2(t.x1 - 0.75f, t.y1 - 0.75f), col(kSelectedBorder), 3.0f,
                       0, 1.5f);
        } else {
            kit::inner_border(p, t, mix_rgb(pal::kOutline, pal::kAccent, 0.2 + 0.6 * glow), 3.0f);
        }
        const Rgb name_colour = bright ? pal::kDark : silent ? pal::kMuted : pal::kText;
        widgets::text_clipped(p, {t.x0 + 8.0f, t.y0 + 3.0f, t.x1 - 6.0f, t.y0 + 22.0f}, pad.name, name_colour,
                              t.y1 - t.y0 < 52.0f ? 10.5f : 12.0f);
        widgets::num(p, ImVec2(t.x0 + 8.0f, t.y1 - 13.0f), widgets::kLeftCentre,
                     fmt::format("{} {}", note_name(note), note), bright ? pal::kDark : pal::kMuted, 9.0f);
        if (!pad.layers.empty()) {
            const std::size_t L = pad.layers.size(), n = std::min<std::size_t>(L, 5);
            std::size_t most = 0;
            for (const auto& layer : pad.layers) most = std::max(most, layer.rr.size());
            const std::size_t m = std::min<std::size_t>(most, 6);
            const float left = t.x1 - 9.0f - 5.0f * float(m);
            const Rgb dot = bright ? at_alpha(pal::kDark, 191) : at_alpha(pal::kMuted, 204);
            for (std::size_t rr = 0; rr < n; ++rr) {
                const auto& layer = pad.layers[L - 1 - rr];
                const float y = (t.y1 - 13.0f) + 2.5f * float(n - 1) - 5.0f * float(rr);
                for (std::size_t k = 0; k < std::min<std::size_t>(layer.rr.size(), 6); ++k)
                    p->AddCircleFilled(ImVec2(left + 5.0f * float(k) + 1.5f, y), 1.5f, col(dot), 8);
            }
        }
        float bx = t.x1 - 8.0f;
        const auto badge = [&](Rgb c, const char* letter) {
            p->AddRectFilled(ImVec2(bx - 13.0f, t.y0 + 5.0f), ImVec2(bx, t.y0 + 18.0f), col(c), 2.0f);
            widgets::text(p, ImVec2(bx - 6.5f, t.y0 + 11.5f), widgets::kCentre, letter, pal::kDark, 9.0f);
            bx -= 16.0f;
        };
        if (solo) badge(pal::kSoloColour, "S");
        if (muted) badge(pal::kMuteColour, "M");
        const bool own = std::any_of(g.derived.state.samples.begin(), g.derived.state.samples.end(),
                                     [note](const auto& a) { return a.note == note; });
        if (own && t.x1 - t.x0 > 90.0f)
            widgets::caps(p, ImVec2(t.x0 + 8.0f, t.y0 + 30.0f), widgets::kLeftCentre, "YOUR SAMPLE",
                          at_alpha(pal::kAccent, 229));
        const dsp::gravlok::kit::PadFault* fault = nullptr;
        for (const auto& f : faults)
            if (f.note == note) fault = &f;
        if (fault && t.y1 - t.y0 > (own ? 62.0f : 48.0f))
            widgets::caps(p, ImVec2(t.x0 + 8.0f, t.y0 + (own ? 44.0f : 30.0f)), widgets::kLeftCentre,
                          fault->silent ? "LOAD FAILED" : "PARTLY LOADED", bright ? pal::kDark : pal::kHot);
        if (target == note)
            widgets::caps(p, ImVec2((t.x0 + t.x1) / 2.0f, (t.y0 + t.y1) / 2.0f + 4.0f), widgets::kCentre,
                          "DROP TO REPLACE", pal::kAccent);
        if (resp.clicked) {
            g.selected_pad = note;
            g.selected_hit.reset();
            if (note < g.flash_at.size()) g.flash_at[note] = host.now();
            host.command("gravlok_audition",
                         nlohmann::json{{"track", track},
                                        {"pad", note},
                                        {"velocity", click_velocity(t, known ? std::optional(mouse.y) : std::nullopt)}});
        }
        if (resp.hovered) {
            std::string text =
                fmt::format("{} \xC2\xB7 note {} \xC2\xB7 {} layer{} \xC2\xB7 click to play (higher on the pad = harder), "
                            "drop an audio file to replace",
                            pad.name, note, pad.layers.size(), pad.layers.size() == 1 ? "" : "s");
            if (fault) {
                text += fault->silent ? "\nNone of its samples loaded:" : "\nSome of its samples failed to load:";
                for (const std::string& line : fault->files) text += "\n" + line;
            }
            tip(text);
        }
    }

    if (!dropped || !known || !inside(C, mouse)) return;
    host.take_drop();
    if (target && !dropped->empty() && !dropped->front().empty()) {
        g.selected_pad = *target;
        g.selected_hit.reset();
        host.command("gravlok_sample_assign",
                     nlohmann::json{{"track", track}, {"pad", *target}, {"file", dropped->front()}});
    }
}

}  // namespace panels::gravlok
