// The seventeen units of the flagship synthesizer's rack in slot order. The filter and auto-wah units run on
// the synthesizer's voice filter, which lives with the voice; whoever builds the rack hands those two in.
// Depends on every unit.
#pragma once

#include "dsp/nimb/fx/rack.h"

namespace dsp::nimb::fx {

inline constexpr std::size_t kFilterSlot = 1;
inline constexpr std::size_t kWahSlot = 15;

// [main thread] Every slot filled: the fifteen units built here, filter and wah in their slots.
Units rack_units(std::unique_ptr<Unit> filter, std::unique_ptr<Unit> wah);

}  // namespace dsp::nimb::fx
