// Reading a cabinet curve (dB at 25 x 2^(i / 6) Hz) at any frequency. Depends on the standard library only.
#pragma once

#include <span>

namespace toskel::cab {

// [any thread] The curve at `freq_hz` by linear interpolation in log frequency: below 25 Hz the first point,
// above the last point's frequency the last point. `floor_hz` is the lowest frequency looked up (1 Hz for
// this lookup; the minimum-phase design uses 10 Hz). The curve needs at least two points.
float at(std::span<const float> curve, float freq_hz, float floor_hz = 1.0f) noexcept;

}  // namespace toskel::cab
