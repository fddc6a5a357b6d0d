// Text as the amp panel sets it: the proportional and monospace faces at any point size, one-line texts placed
// by an anchor, wrapped paragraphs and texts clipped to a box. Depends on the GUI toolkit and the theme's fonts.
#pragma once

#include <string_view>

#include <imgui.h>

#include "panels/toskel/quorrel.h"

namespace panels::toskel::qtext {

using quorrel::Anchor;
using quorrel::Rect;
using quorrel::Rgb;

enum class Face : unsigned char { ui, mono };

// [main thread] The loaded face that draws `face` at `size` points most sharply (the smallest rasterised size
// at or above it, else the largest).
ImFont* font_for(Face face, float size);

// [main thread] One line's size at `size` points.
ImVec2 size_of(std::string_view text, float size, Face face = Face::ui);

// [main thread, inside a frame] One line at `size` points placed by the anchor at `at`; answers its rectangle.
Rect line(ImDrawList* painter, std::string_view text, float size, Rgb colour, ImVec2 at, Anchor anchor = {},
          Face face = Face::ui);

// [main thread] The height of the text wrapped at `width` points (at least 10).
float wrapped_height(std::string_view text, float size, float width, float line_height = 0.0f);

// [main thread, inside a frame] A paragraph wrapped at `width` with its top-left corner at `at`; answers its
// height. line_height 0 keeps the face's own.
float paragraph(ImDrawList* painter, std::string_view text, float size, Rgb colour, ImVec2 at, float width,
                float line_height = 0.0f);

// [main thread, inside a frame] One line left-anchored at (box left, box's vertical centre); when it is wider
// than the box it is shortened at a word boundary and ends in "…" (widgets::shorten), and the whole text shows
// in a tooltip while the pointer is over the box.
void clipped(ImDrawList* painter, std::string_view text, float size, Rgb colour, Rect box, Face face = Face::ui);

}  // namespace panels::toskel::qtext
