// The transfer curve of one gain stage: a blend of tanh and a cubic soft clip. Depends on nothing but <cmath>.
#pragma once

#include <cmath>

namespace toskel::amp {

// (1 - h) tanh(v) + h C(0.8 v), with the cubic soft clip C(z) = 1.5 z' - 0.5 z'^3 of z' = clamp(z, -1, 1).
// A stage subtracts this curve's value at its bias, so silence stays silence.
inline float stage_curve(float v, float hardness) noexcept {
    float z = 0.8f * v;
    z = z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
    const float cubic = 1.5f * z - 0.5f * z * z * z;
    return (1.0f - hardness) * std::tanh(v) + hardness * cubic;
}

}  // namespace toskel::amp