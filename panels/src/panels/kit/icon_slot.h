// Where the buttons and the search box get their icons from: the vector icon set is installed here once per
// process (by the editor), and the kit's controls paint icon codes through it. Until one is installed, icons
// are left out and the controls draw their text alone. Depends on the GUI toolkit's painter and the theme.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "panels/kit/ui.h"
#include "panels/theme/theme.h"

namespace panels::wx {

inline constexpr std::uint8_t kNoIcon = 255;
inline constexpr std::uint8_t kIconSearch = 28;  // the magnifier
inline constexpr std::uint8_t kIconClose = 32;   // the cross

using IconPainter = void (*)(ImDrawList* dl, const kit::Rect& square, std::uint8_t code, theme::Rgb colour);

// [main thread] Installs the icon painter (replacing any earlier one); null removes it.
void set_icon_painter(IconPainter painter);
// [main thread] Paints an icon code into a square through the installed painter.
void draw_icon(ImDrawList* dl, const kit::Rect& square, std::uint8_t code, theme::Rgb colour);

}  // namespace panels::wx
