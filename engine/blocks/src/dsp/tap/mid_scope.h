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
    constexpr std::size_t kPiece = 64;
    float mid[kPiece];
    for (std::size_t at = 0; at < n; at += kPiece) {
        const std::size_t m = std::min(kPiece, n - at);
        for (std::size_t i = 0; i < m; ++i) mid[i] = (left[at + i] + right[at + i]) * 0.5f;
        ring.push_run(std::span<const float>(mid, m));
    }
}

}  // namespace dsp::tap
