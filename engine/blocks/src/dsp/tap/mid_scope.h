// Feeding a scope ring with a stereo block's mid signal, the way the effects with an input and an output scope
// show what goes in and what comes out. Depends on dsp/tap/tap_ring.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "dsp/tap/tap_ring.h"

namespace dsp::tap {

// [audio thread] Pushes (left + right) / 2 of each frame of the shorter channel into the ring.
inline void push_mid(TapRing& ring, std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) ring.push((left[i] + right[i]) * 0.5f);
}

}  // namespace dsp::tap
