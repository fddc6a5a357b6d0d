// Where the buttons and the search box get their icons from: the kit's vector icon set, unless a test installs
// a painter of its own to see which codes are painted where. Depends on the GUI toolkit's painter and the theme.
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

// [main thread] Installs an icon painter in place of the vector icon set; null puts the vector set back.
void set_icon_painter(IconPainter painter);
// [main thread] Paints an icon code into a square through the installed painter.
void draw_icon(ImDrawList* dl, const kit::Rect& square, std::uint8_t code, theme::Rgb colour);

}  // namespace panels::wx
