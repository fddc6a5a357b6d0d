// The drawing of a round knob: a dark track over 270 degrees, the value arc from the origin in the accent,
// the body with its shadow, face, ring and cap, and the pointer. Depends on the GUI toolkit's painter and the
// theme's colours.
#pragma once

#include <imgui.h>

#include "panels/theme/theme.h"

namespace panels::kit {

inline constexpr int kKnobTrackPoints = 54;
inline constexpr double kKnobArcStep = 0.09;  // radians per step of the value arc

// [main thread] Positions are 0..1 (clamped): 0 at lower left (135 degrees), 1 at lower right (405).
// `highlighted` while the knob is hovered or dragged.
void knob_draw(ImDrawList* dl, ImVec2 centre, float diameter, double value, double origin, theme::Rgb accent,
               bool highlighted);

}  // namespace panels::kit
