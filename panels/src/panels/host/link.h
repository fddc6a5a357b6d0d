// Host services the panels draw with: a clickable text that opens a web address, and the opening itself.
// Depends on the GUI toolkit and the theme's colours.
#pragma once

#include <string_view>

#include "panels/theme/theme.h"

namespace panels::host {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where a point sits on the text's rectangle: 0 left/top, 0.5 centre, 1 right/bottom.
struct Anchor {
    float x = 0.0f, y = 0.0f;
};

// [main thread, inside a frame] A one-line text in the footer face at `point` placed by `anchor`; hovered it
// takes the hover colour, an underline and the pointing-hand cursor; clicked (or activated from the keyboard)
// it opens `target`. Answers the text's rectangle.
Rect link(float x, float y, Anchor anchor, std::string_view text, std::string_view target, std::string_view id_salt,
          theme::Rgb normal, theme::Rgb hover);

// [main thread] Starts xdg-open on an http(s) address without waiting for it; any other address, or a failure
// to start, does nothing.
void open_url(std::string_view target);

}  // namespace panels::host
