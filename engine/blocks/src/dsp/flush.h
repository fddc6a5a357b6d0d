// Denormal guards for recursive states and delay-line writes. Depends on dsp::Biquad.
#pragma once

#include <cmath>

#include "dsp/biquad.h"

namespace dsp {

// [any thread] v, or 0 when its magnitude is below 1e-20.
inline float flushed(float v) noexcept { return std::abs(v) < 1e-20f ? 0.0f : v; }

// [audio thread] Zeroes a section's states once both have decayed below 1e-20.
inline void settle(Biquad& b) noexcept {
    if (std::abs(b.s1) < 1e-20f && std::abs(b.s2) < 1e-20f) b.clear();
}

}  // namespace dsp
