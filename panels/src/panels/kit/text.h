// The kit's text: one line at a point with an anchor in the proportional or monospace face, small spaced
// capitals, a row cut to a width with an ellipsis, text with a font weight, text widths and wrapped
// paragraphs. Sizes are points; the faces are the theme's. Depends on the GUI toolkit's painter and the
// theme.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "panels/kit/ui.h"
#include "panels/theme/theme.h"

namespace panels::widgets {

using kit::Anchor;
using kit::Rect;

inline constexpr Anchor kLeftTop{0.0f, 0.0f};
inline constexpr Anchor kLeftCentre{0.0f, 0.5f};
inline constexpr Anchor kCentre{0.5f, 0.5f};
inline constexpr Anchor kRightCentre{1.0f, 0.5f};

inline constexpr float kCapsSize = 9.5f;
inline constexpr float kCapsSpacing = 0.9f;

// [main thread] One line in the proportional (text) or monospace (num) face; answers its rectangle. An empty
// text draws nothing.
Rect text(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size);
Rect num(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size);
// [main thread] The small capital label: proportional 9.5 points with 0.9 points between letters, unwrapped.
Rect caps(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour);
// [main thread] One line of proportional text at `size` with `spacing` points between letters; answers its
// rectangle (the caps label is this at 9.5 and 0.9).
Rect spaced(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size,
            float spacing);
// [main thread] One row cut to the rectangle's width (at least 1 point) with "…" where it is cut (`shorten`),
// its left edge on the rectangle's, vertically centred; the whole text shows in a tooltip on hover.
void text_clipped(ImDrawList* dl, const Rect& r, std::string_view s, theme::Rgb colour, float size);
// [main thread] The row text_clipped draws: `shorten` in the proportional face at `size`.
std::string clipped(std::string_view s, float width, float size);

// [any thread] The text as one row at most `width` wide, as `width_of` measures texts: the text itself when it
// fits; else its longest start that ends at a word boundary (spaces and the commas, semicolons and colons
// before them dropped) and fits with "…" after it; when not even the first word fits, the first word's longest
// start that does. An empty text stays empty; a row too narrow for "…" alone still gets "…".
std::string shorten(std::string_view s, float width, const std::function<float(std::string_view)>& width_of);
// [main thread] Shows the whole of a shortened text in a tooltip while the pointer is over its row.
void tooltip_if_hovered(const Rect& r, std::string_view whole, std::string_view shown);

// [main thread] The width of the caps label of a text.
float caps_width(std::string_view s);
// [main thread] The width of one line in the monospace face at `size`.
float num_width(std::string_view s, float size);
// [main thread] The caps label, drawn smaller (down to 7 points, its spacing in proportion) when it is wider than
// `width`.
Rect caps_fit(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float width);

}  // namespace panels::widgets

namespace panels::wx {

using kit::Anchor;
using kit::Rect;

// [main thread] One line in the proportional face at a font weight (400 regular, 600 semi-bold).
Rect text_w(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view s, theme::Rgb colour, float size,
            float weight);
// [main thread] The width of one line in the proportional face.
float text_width(std::string_view s, float size);
// [main thread] The text wrapped at max(width, 10) points, lines 1.42 x size apart, top-left at the point;
// answers the height.
float paragraph(ImDrawList* dl, ImVec2 point, std::string_view s, theme::Rgb colour, float width, float size);

}  // namespace panels::wx
