// Level and time conversions shared by the dynamics processors. Depends on nothing.
#pragma once

#include <algorithm>
#include <cmath>

namespace dsp::builtin {

// [any thread] exp(-1 / (t × rate)) with t = max(ms, 0.01) milliseconds: the factor by which a one-pole
// follower keeps its distance to its target each sample (1/e of the step left after t).
inline float time_coefficient(double ms, float rate) noexcept {
    const float t = std::max(float(ms), 0.01f) * 0.001f;
    return std::exp(-1.0f / (t * rate));
}

// [any thread] The linear gain of a level in dB, computed in 32-bit float.
inline float db_to_gain(double db) noexcept { return std::pow(10.0f, float(db) / 20.0f); }

}  // namespace dsp::builtin
