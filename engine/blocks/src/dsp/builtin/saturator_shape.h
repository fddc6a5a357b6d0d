// The saturator curves under the name the synthesizer rack's distortion unit calls (its curves 0 to 3).
// The same function as dsp::color::saturator::shape, so both give bit-identical results for every input.
// Depends on dsp/color/saturator_curves.
#pragma once

#include <cstdint>

#include "dsp/color/saturator_curves.h"

namespace dsp::builtin {

// [any thread] See dsp::color::saturator::shape.
inline float saturator_shape(std::uint8_t curve, float x) noexcept { return color::saturator::shape(curve, x); }

}  // namespace dsp::builtin
