// Push buttons and selectable text buttons in the kit's look: four kinds with a hover animation, a pressed
// darkening, a border for the framed kinds and a focus ring; the button with an optional icon before its
// text. Depends on the kit's interaction layer, text and icon slot, and the theme.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <imgui.h>

#include "panels/kit/icon_slot.h"
#include "panels/kit/ui.h"
#include "panels/theme/theme.h"

namespace panels::wx {

using kit::Rect;
using kit::Response;

enum class Kind : std::uint8_t { Primary = 0, Secondary = 1, Ghost = 2, Danger = 3 };

inline constexpr float kHoverTime = 0.08f;  // seconds from rest to fully hovered
inline constexpr theme::Rgb kBorder{10, 11, 12};
inline constexpr theme::Rgb kDisabledText{74, 79, 87};

// [main thread, inside a frame] The hover animation value of an id in [0, 1], moving linearly toward the
// target at 1/0.08 per second of GUI time; it starts at the target the first time the id is seen.
float animate_bool(ImGuiID id, bool target);

// The fill (alpha 0 for none) and text colour of a kind at hover amount h, before any press darkening.
struct Look {
    theme::Rgb fill, text;
    bool border = false;
};
Look look_of(Kind kind, float h, bool enabled) noexcept;

// [main thread, inside a frame] Paints the background, border and focus ring of a button for its response;
// answers the colour for its text and icon. Kinds above Danger paint as Danger.
theme::Rgb button_paint(const Response& response, Kind kind, bool enabled);

// [main thread, inside a frame] A push button over `rect` with an optional icon (kNoIcon for none) and a text;
// its id is the enclosing id combined with ("btn", salt...). Disabled it only senses hovering.
Response button_at(const Rect& rect, std::initializer_list<std::string_view> salt, std::string_view text,
                   std::uint8_t icon, Kind kind, bool enabled);

// [main thread, inside a frame] Paints a selectable text button (a tab, a choice) for a response the caller
// made; `accent` fills the selected state.
void tbtn_at(const Response& response, std::string_view text, bool selected, theme::Rgb accent);

}  // namespace panels::wx
