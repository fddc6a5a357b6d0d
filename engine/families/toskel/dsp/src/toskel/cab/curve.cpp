/*
 * Turns a frequency into a fractional index on the sixth-octave grid and blends the two points
 * around it.
 */
#include "toskel/cab/curve.h"

#include <algorithm>
#include <cmath>

namespace toskel::cab {

float at(std::span<const float> curve, float freq_hz, float floor_hz) noexcept {
    const std::size_t n = curve.size();
    if (n == 0) return 0.0f;
    if (n == 1) return curve[0];
    // A NaN frequency reads as the floor.
    const double f = freq_hz >= floor_hz ? double(freq_hz) : double(floor_hz);
    const double pos = std::clamp(6.0 * std::log2(f / 25.0), 0.0, double(n - 1));
    // Stopping j at n - 2 keeps j + 1 in range; at the top frac becomes 1.
    const std::size_t j = std::min(std::size_t(pos), n - 2);
    const double frac = pos - double(j);
    return float((1.0 - frac) * curve[j] + frac * curve[j + 1]);
}

}  // namespace toskel::cab
