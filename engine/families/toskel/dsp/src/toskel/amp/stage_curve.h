// The transfer curve of one gain stage: a blend of tanh and a cubic soft clip. Depends on tanh_lanes.h.
#pragma once

#include "toskel/amp/tanh_lanes.h"

namespace toskel::amp {

// (1 - h) t + h C(0.8 v) with t = tanh(v), and the cubic soft clip C(z) = 1.5 z' - 0.5 z'^3 of
// z' = clamp(z, -1, 1): the curve at v once its tanh is known (stages take tanh over many values at once).
inline float stage_curve_with(float v, float t, float hardness) noexcept {
    float z = 0.8f * v;
    z = z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
    const float cubic = 1.5f * z - 0.5f * z * z * z;
    return (1.0f - hardness) * t + hardness * cubic;
}

// The curve at one value. A stage subtracts this curve's value at its bias, so silence stays silence.
inline float stage_curve(float v, float hardness) noexcept {
    float t;
    tanh_lanes(&v, &t, 1);
    return stage_curve_with(v, t, hardness);
}

}  // namespace toskel::amp
