// The rational tanh and sigmoid of the learned networks, in 32-bit floats. Depends on nothing.
#pragma once

namespace toskel::neural::infer {

// x (x^6 + 378 x^4 + 17325 x^2 + 135135) / (28 x^6 + 3150 x^4 + 62370 x^2 + 135135) with x clamped to
// [-4.97, 4.97]; at the bound it gives 0.9999994, so it never passes 1.
inline float fast_tanh(float x) noexcept {
    x = x < -4.97f ? -4.97f : (x > 4.97f ? 4.97f : x);
    const float u = x * x;
    const float num = ((u + 378.0f) * u + 17325.0f) * u + 135135.0f;
    const float den = ((28.0f * u + 3150.0f) * u + 62370.0f) * u + 135135.0f;
    return x * num / den;
}

inline float fast_sigmoid(float v) noexcept { return 0.5f + 0.5f * fast_tanh(v * 0.5f); }

}  // namespace toskel::neural::infer
