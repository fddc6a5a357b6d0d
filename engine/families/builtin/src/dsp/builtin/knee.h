// The quadratic soft-knee gain computer of the compressors. Depends on the standard library.
#pragma once

#include <cmath>

namespace dsp::builtin {

// [any thread] Gain reduction in dB (0 or positive) for an overshoot x dB above the threshold, with slope
// s = 1 - 1/ratio and a knee w dB wide centred on the threshold: s (x + w/2)^2 / (2w) inside the knee, s x above
// it, 0 below. A knee of 0 (or less) is a hard knee.
inline float soft_knee(float x, float s, float w) noexcept {
    if (w > 0.0f && 2.0f * std::abs(x) <= w) {
        const float h = x + w / 2.0f;
        return s * h * h / (2.0f * w);
    }
    return x > 0.0f ? s * x : 0.0f;
}

}  // namespace dsp::builtin
