// What the amp panel's parts share: the palette of the panel, the NAM file dialog as every part opens it, and a
// hover area with its text. Templates over the PanelHost concept. Depends on the look, the UI state and the
// panel host.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "panels/host/panel_host.h"
#include "panels/toskel/qtext.h"
#include "panels/toskel/quorrel.h"
#include "panels/toskel/quorrel_controls.h"
#include "panels/toskel/ui_state.h"

namespace panels::toskel {

namespace pal {
inline constexpr quorrel::Rgb kBackground{8, 9, 11};
inline constexpr quorrel::Rgb kRule{26, 29, 34};
inline constexpr quorrel::Rgb kText = quorrel::kText;
inline constexpr quorrel::Rgb kSecondary = quorrel::kSecondary;
inline constexpr quorrel::Rgb kFaint = quorrel::kFaint;
inline constexpr quorrel::Rgb kDim = quorrel::kDim;
inline constexpr quorrel::Rgb kHeading = quorrel::kHeading;
inline constexpr quorrel::Rgb kAccent = quorrel::kAccent;
inline constexpr quorrel::Rgb kWarm{217, 160, 138};
}  // namespace pal

inline constexpr const char* kPickNam = "tq_pick_nam";
inline constexpr const char* kLoadNam = "tq_load_nam";
inline constexpr const char* kRigsKey = "tq_rigs";
inline constexpr const char* kSaveKey = "tq_save";

// [main thread, inside a frame] Remembers the effective instrument word for the load that follows, then asks
// for a .nam file.
template <host::PanelHost H>
void open_nam_dialog(H& host, ToskelUi& state) {
    state.nam_instrument = std::string(effective_instrument(state));
    static const std::array<std::string, 1> extensions{"nam"};
    host.pick_file(kPickNam, "Load a NAM capture", "NAM capture", extensions);
}

// [main thread, inside a frame] A hover-only area under an id, showing its text while the pointer rests on it.
inline void hover_area(Rect r, std::string_view id, std::string_view text) {
    quorrel::area(r, quorrel::id_of(id), false);
    quorrel::hover_text(text);
}

// [main thread, inside a frame] A label of the look, left-anchored and vertically centred at a point.
inline Rect caption(std::string_view text, quorrel::Rgb colour, float x, float y) {
    return quorrel::label(ImGui::GetWindowDrawList(), {quorrel::Align::start, quorrel::Align::centre}, text, colour,
                          ImVec2(x, y));
}

}  // namespace panels::toskel
