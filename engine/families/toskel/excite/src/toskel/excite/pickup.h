// The pickup colouring of the built-in riff: a resonant low-pass, then a 25 Hz high-pass. Depends on
// dsp/biquad.
#pragma once

#include <span>

namespace toskel::excite {

// [any thread] Filters x in place at `rate`: low-pass 3800 Hz, Q 1.5 (guitar) or 2600 Hz, Q 1.0 (bass), then
// high-pass 25 Hz, Q 0.707, both from silence.
void pickup(std::span<float> x, bool bass, float rate) noexcept;

}  // namespace toskel::excite
