// The drum sampler panel's palette and drawing helpers: its spaced labels, the titled card, the waveform of a
// hit's overview under an envelope, and its mark (the picture, else the vector drawing). Colours are the
// panel's own, not the kit theme's. Depends on the GUI toolkit's painter and the kit's mark pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::gravlok {

using host::Rect;
using theme::Rgb;

namespace pal {
inline constexpr Rgb kBackground{10, 11, 13};
inline constexpr Rgb kAccent{242, 181, 68};
inline constexpr Rgb kMuted{110, 117, 127};
inline constexpr Rgb kText{217, 220, 225};
inline constexpr Rgb kWeak{154, 160, 169};
inline constexpr Rgb kCard{16, 18, 21};
inline constexpr Rgb kOutline{30, 33, 38};
inline constexpr Rgb kWell{13, 14, 16};
inline constexpr Rgb kNameNormal{23, 25, 29};
inline constexpr Rgb kNameHover{33, 36, 41};
inline constexpr Rgb kNameOpen{78, 64, 39};
inline constexpr Rgb kHot{224, 85, 69};
inline constexpr Rgb kWarm{216, 194, 74};
inline constexpr Rgb kNormal{76, 184, 124};
inline constexpr Rgb kBusGr{224, 106, 74};
inline constexpr Rgb kMuteColour{201, 122, 58};
inline constexpr Rgb kSoloColour{217, 184, 60};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kDark{23, 20, 14};
}  // namespace pal

// The colour at alpha n. The painter blends with straight alpha, so the channels stay as they are.
constexpr Rgb at_alpha(Rgb c, std::uint8_t n) noexcept { return {c.r, c.g, c.b, n}; }
inline ImU32 col(Rgb c) { return theme::packed(c); }

// [main thread] Spaced capitals at 8.8 points with 1.5 points between letters; `align` holds the horizontal
// anchor in its low byte and the vertical one in its high byte (0 start, 1 centre, 2 end). Answers the text's
// rectangle; an empty text paints nothing.
Rect label(ImDrawList* p, unsigned align, std::string_view text, Rgb colour, float x, float y);
// [main thread] A titled card: fill, 1-point outline inside, the title at (left + 10, top + 12.5); answers the
// content rectangle (8 in, 24 from the top, 6 from the bottom).
Rect card(ImDrawList* p, const Rect& r, std::string_view title);

// One waveform column: its top and bottom values and x.
struct WaveColumn {
    float x = 0, top = 0, bottom = 0;
};
// [any thread] The columns `wave` draws: at most 1600, at least 2, none for fewer than 2 overview pairs.
std::vector<WaveColumn> wave_columns(const Rect& r, std::span<const std::pair<float, float>> overview, bool reverse,
                                     const std::function<float(float)>& envelope, float gain);
// [main thread] The waveform over the rectangle: a translucent fill between the column tops and bottoms and
// both outlines.
void wave(ImDrawList* p, const Rect& r, std::span<const std::pair<float, float>> overview, bool reverse,
          const std::function<float(float)>& envelope, Rgb colour, float gain);

// [main thread] The sampler's mark drawn as vectors: a ring, a lightning bolt and three squares.
void mark(ImDrawList* p, const Rect& r, Rgb colour);
// [main thread] The mark's picture over the rectangle when the colour is exactly the accent, the rectangle is at
// least 48 wide and the picture can be shown; the vector mark otherwise.
void mark_art(ImDrawList* p, const Rect& r, Rgb colour);

}  // namespace panels::gravlok

namespace panels::gravlok {
// [any thread] The web page of the maker's application, which the header's link opens.
std::string_view maker_url() noexcept;
}  // namespace panels::gravlok
