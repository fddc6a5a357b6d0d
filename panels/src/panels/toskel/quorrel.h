// quorrel, the amp panel's own look: its colour rule, hairlines, spaced labels, section captions, progress
// line, glowing curve strokes, the panel mark and the knob face. Every primitive paints at once through a
// toolkit painter (a draw list) and keeps nothing between frames. Colours follow the
// look's arithmetic with premultiplied alpha; the painter blends straight alpha, so `col` converts at the
// last step. Depends on the GUI toolkit, the theme's colour type and the host services' rectangle.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::toskel::quorrel {

using Rect = panels::host::Rect;
using Rgb = panels::theme::Rgb;  // premultiplied when a < 255

inline constexpr Rgb kAccent{156, 230, 238};
inline constexpr Rgb kDimText{88, 95, 105};   // the dim value arc and the idle knob tick
inline constexpr Rgb kHeading{120, 128, 139};  // headings, section titles, axis marks: 4.5:1 on the panel and its fills
inline constexpr Rgb kHairline{26, 29, 34};   // every rule
inline constexpr Rgb kTrack{42, 47, 55};      // progress track, active knob track, hovered rule
inline constexpr Rgb kIdleTrack{34, 38, 45};
inline constexpr Rgb kTick{228, 233, 238};    // active knob tick; the panel's text colour
inline constexpr Rgb kMarkCircle{50, 73, 76, 81};
inline constexpr Rgb kMarkGhost{43, 64, 66, 71};

// Where an anchored text sits on its point, per axis.
enum class Align : std::uint8_t { start, centre, end };
struct Anchor {
    Align h = Align::start, v = Align::start;
};

// [any thread] The painter's 32-bit colour for a premultiplied colour (straight alpha, red in the low byte).
ImU32 col(Rgb premultiplied) noexcept;
// [any thread] The same colour with straight alpha, for the kit's drawing aids.
Rgb straight(Rgb premultiplied) noexcept;

// [any thread] The colour at an opacity: alpha = truncated opacity x 255 (negative and NaN give 0); 0 gives
// transparent black, 255 and more the opaque colour, otherwise each channel is round(c x alpha / 255). The
// input's own alpha is ignored.
Rgb a(Rgb colour, float opacity) noexcept;
// [any thread] Each channel scaled by alpha / 255 as `a` rounds it (alpha given as a byte).
Rgb with_alpha(Rgb colour, std::uint8_t alpha) noexcept;

// [any thread] Rounds halves away from zero and adds half a point: a 1-point line there covers one pixel row.
float snap(float v) noexcept;

// [main thread, inside a frame] 1-point hairlines in the rule colour on half points.
void hline(ImDrawList* painter, float x_from, float x_to, float y);
void vline(ImDrawList* painter, float x, float y_from, float y_to);

// [main thread, inside a frame] The look's caption: the text in the proportional face at 8.8 points with 1.6
// points between letters, one line, placed by the anchor at `at`. Answers the rectangle it covers (also for an
// empty text, which paints nothing).
Rect label(ImDrawList* painter, Anchor anchor, std::string_view text, Rgb colour, ImVec2 at);
// [main thread] The same caption's size, without painting.
ImVec2 label_size(std::string_view text);

// [main thread, inside a frame] A section caption at (left, top + 6) in the dim text colour when the title is not
// empty; answers the rectangle below it (top + 22) either way.
Rect section(ImDrawList* painter, Rect rect, std::string_view title);

// [main thread, inside a frame] A 1-point track across the rectangle's middle and, when the filled end lies more
// than half a point right of the left edge, a 1.5-point filled part with a halo and a dot at its end. The
// fraction is clamped to 0..1; NaN draws the track alone.
void progress(ImDrawList* painter, Rect rect, Rgb colour, float fraction);

// [main thread, inside a frame] An open polyline stroked three times: 5 w wide at alpha 11, 2.4 w at alpha 25,
// then w in the colour. Fewer than 2 points draw nothing.
void glow_line(ImDrawList* painter, std::span<const ImVec2> points, Rgb colour, float width);
// [main thread, inside a frame] n faint copies of the polyline, echo k raised by k x offset at opacity
// 0.13 / k^2, farthest first.
void ghost_echo(ImDrawList* painter, std::span<const ImVec2> points, Rgb colour, int n, float offset);

// [main thread, inside a frame] The mark drawn with vectors: a faint ring and a decaying wave with its ghost.
void vector_mark(ImDrawList* painter, Rect square);
// [main thread, inside a frame] The mark: the kit's quorrel picture as a texture of the editor (decoded on its
// first showing), or the vector drawing when the picture cannot be shown.
void mark(ImDrawList* painter, Rect square);

// [main thread, inside a frame] The round knob face in a square of side `size` centred on `centre`: a 270-degree
// track from the lower left, a value arc from `origin` to `value` (both 0..1 of the track), a pointer dot and a
// tick. `active` brightens it (hovered or dragged); `dim` greys the value arc.
void knob_draw(ImDrawList* painter, bool active, bool dim, ImVec2 centre, float size, float value, float origin);

}  // namespace panels::toskel::quorrel
