// The seventeen units of the flagship synthesizer's rack in slot order. Depends on every unit.
#pragma once

#include "dsp/nimb/fx/rack.h"

namespace dsp::nimb::fx {

inline constexpr std::size_t kFilterSlot = 1;
inline constexpr std::size_t kWahSlot = 15;

// [main thread] Every slot filled with its unit.
Units rack_units();

}  // namespace dsp::nimb::fx
