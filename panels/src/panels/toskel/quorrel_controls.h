// The amp look's interactive controls that need no parameter binding: the button and the segmented switch.
// They draw straight into the current window's painter and interact through the toolkit's item ids, once per
// frame on the editor's main thread, and keep nothing of their own between frames. Depends on the look and
// the kit's interaction layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "panels/kit/ui.h"
#include "panels/toskel/quorrel.h"

namespace panels::toskel::quorrel {

inline constexpr Rgb kText{228, 233, 238};
inline constexpr Rgb kSecondary{139, 147, 157};
inline constexpr Rgb kFaint{88, 95, 105};
inline constexpr Rgb kDim{92, 99, 110};  // disabled controls' text: 3:1 on the panel
inline constexpr Rgb kRuleHover{42, 47, 55};

// What one control did this frame: the kit's interaction result.
using Response = kit::Response;

// [main thread, inside a frame] An interactive area under an id of the current id stack: clicks sensed when
// `clickable`, otherwise only hovering. The current clip rectangle limits where it can be hovered.
Response area(Rect rect, std::uint32_t id, bool clickable);
// [main thread, inside a frame] Item ids combined with the current id stack.
std::uint32_t id_of(std::string_view text);
std::uint32_t id_of(std::string_view text, std::uint32_t index);

// [main thread, inside a frame] The hover text of the last control drawn, shown while the pointer rests on it.
void hover_text(std::string_view text);

// [main thread, inside a frame] The look's button: plain or highlighted (the main actions), inert when disabled.
Response btn(Rect rect, std::string_view id, std::string_view label, bool highlighted, bool enabled);
Response btn(Rect rect, std::string_view id, std::uint32_t index, std::string_view label, bool highlighted,
             bool enabled);

// [main thread, inside a frame] A row of equal segments with `selected` marked; answers the index of a segment
// clicked this frame when the switch is enabled and that segment is not the selected one.
std::optional<std::size_t> seg(Rect rect, std::string_view id, std::span<const std::string_view> options,
                               std::size_t selected, bool enabled);

}  // namespace panels::toskel::quorrel
