// The drum sampler panel's kit card (output level, kit bus, room, bus EQ, round-robin mode, humanize, layer
// cross-fade and voices, with the bus gain-reduction meter) and its mic mixer (level, pan and mute per mic).
// Kit-wide values are host parameters; mic values go out as "gravlok_mic_set". Templates over the PanelHost
// concept. Depends on the panel's controls and the kit's meters.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "panels/gravlok/controls.h"
#include "panels/kit/kitx.h"

namespace panels::gravlok {

using ValueText = std::string (*)(double);

struct KitKnob {
    std::string_view key, caption;
    ValueText text;
};

inline constexpr std::array<KitKnob, 7> kBusRow{{{"level_db", "LEVEL", db_or_zero},
                                                  {"glue", "GLUE", pct_or_off},
                                                  {"parallel", "PARALLEL", pct_or_off},
                                                  {"bus_drive", "CLIP", pct_or_off},
                                                  {"room", "ROOM", pct_or_off},
                                                  {"room_size", "SIZE", pct_plain},
                                                  {"room_decay_s", "TAIL", secs_2dp}}};
inline constexpr std::array<KitKnob, 4> kBusEq{{{"bus_low_db", "LOW 90", db_or_zero},
                                                 {"bus_mid_db", "MID 450", db_or_zero},
                                                 {"bus_presence_db", "PRES 3.5K", db_or_zero},
                                                 {"bus_air_db", "AIR 10K", db_or_zero}}};
inline constexpr std::array<KitKnob, 4> kFeelRow{{{"humanize_ms", "LOOSEN", ms_or_off},
                                                   {"humanize_vel", "VARY VEL", spread_or_off},
                                                   {"layer_xfade", "X-FADE", xfade_or_hard},
                                                   {"polyphony", "VOICES", count_plain}}};

inline void divider(float x0, float y0, float x1, float y1) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y0), ImVec2(x1, y1), col(pal::kOutline), 1.0f);
}

// [main thread, inside a frame] The kit card in `r`; `bus_gr` is the glue compressor's reduction in dB.
template <host::PanelHost H>
void gv_kitcard(H& host, GravlokUi& s, const commands::model::Plugin& model, const Rect& r, float bus_gr) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const bool raw = s.derived.state.raw;
    card(p, r, raw ? "KIT BUS  \xC2\xB7  BYPASSED IN RAW (LEVEL STAYS)" : "KIT BUS");
    const float L = r.x0 + 8.0f, R = r.x1 - 8.0f, W = R - L;
    const float u = (W - 24.0f) / 7.0f;
    for (std::size_t k = 0; k < kBusRow.size(); ++k) {
        const Rgb arc = raw && k > 0 ? pal::kMuted : pal::kAccent;
        gv_kit_knob(host, s, model, kBusRow[k].key, kBusRow[k].caption, L + u * (float(k) + 0.5f), r.y0 + 41.0f, 30.0f,
                    arc, kBusRow[k].text);
    }
    kitx::gr_meter(p, {R - 10.0f, r.y0 + 26.0f, R - 2.0f, r.y0 + 64.0f}, pal::kBusGr, bus_gr, 12.0f);
    widgets::caps(p, ImVec2(R - 6.0f, r.y0 + 73.0f), widgets::kCentre, "GR", pal::kMuted);
    divider(L, r.y0 + 90.0f, R, r.y0 + 90.0f);
    for (std::size_t k = 0; k < kBusEq.size(); ++k)
        gv_kit_knob(host, s, model, kBusEq[k].key, kBusEq[k].caption, L + 0.15f * W * (float(k) + 0.5f), r.y0 + 111.0f,
                    26.0f, raw ? pal::kMuted : pal::kAccent, kBusEq[k].text);
    const float rx = L + 0.6f * W + 10.0f;
    widgets::caps(p, ImVec2(rx, r.y0 + 100.0f), widgets::kLeftCentre, "ROUND ROBINS", pal::kMuted);
    static const std::vector<std::string> kModes{"Cycle", "Random"};
    param::choice_param(host, {rx, r.y0 + 110.0f, R, r.y0 + 132.0f}, "rr_mode", kModes, pal::kAccent);
    divider(L, r.y0 + 156.0f, R, r.y0 + 156.0f);
    for (std::size_t k = 0; k < kFeelRow.size(); ++k)
        param::knob_fmt(host, kFeelRow[k].key, kFeelRow[k].caption, pal::kWeak, param::Formatter(kFeelRow[k].text),
                        L + 0.25f * W * (float(k) + 0.5f), r.y0 + 177.0f, 24.0f);
}

// The mic mixer's knob size for a column width and a column height.
inline float mic_knob_size(float cw, float a) { return std::max(std::min({0.3f * cw, 38.0f, a - 58.0f}), 22.0f); }

// [main thread, inside a frame] The mic mixer in `r`, for a kit of two or more mics.
template <host::PanelHost H>
void gv_mics(H& host, GravlokUi& s, std::string_view track, const Rect& r, std::span<const std::string> mics) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    card(p, r, fmt::format("MIC MIXER  \xC2\xB7  {} MICS ON EVERY PAD", mics.size()));
    if (mics.empty()) return;
    const float L = r.x0 + 8.0f, W = r.x1 - 8.0f - L, T = r.y0 + 24.0f, a = (r.y1 - 6.0f) - T;
    const float cw = W / float(mics.size());
    const float k = mic_knob_size(cw, a);
    const float ky = T + 26.0f + k / 2.0f;
    for (std::size_t i = 0; i < mics.size(); ++i) {
        const float x = L + cw * float(i);
        if (i > 0) divider(x, T + 2.0f, x, T + a - 2.0f);
        const std::string& name = mics[i];
        const bool muted = mic_values(s.derived, name)[2] > 0.5;
        widgets::text(p, ImVec2(x + 10.0f, T + 8.0f), widgets::kLeftCentre, name, muted ? pal::kMuted : pal::kText, 11.5f);
        const kit::Response t =
            kit::toggle({x + cw - 30.0f, T, x + cw - 8.0f, T + 17.0f}, {"gv_micmute", name}, "M", muted, pal::kMuteColour);
        if (t.clicked) host.command("gravlok_mic_set", nlohmann::json{{"track", track}, {"mic", name}, {"mute", !muted}});
        if (t.hovered) tip("Mute this mic on every pad");
        gv_mic_knob(host, s, track, name, 0, x + 0.3f * cw, ky, k, "LEVEL");
        gv_mic_knob(host, s, track, name, 1, x + 0.72f * cw, ky, 0.8f * k, "PAN");
    }
}

}  // namespace panels::gravlok
