// What the keyed dynamics processors share about their inputs: how many frames a block holds and whether an
// external sidechain key covers it. Depends on dsp/processor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "dsp/processor.h"

namespace dsp::builtin {

// [audio thread] The frames a stereo block holds: the shorter of the two slices, so that a right slice shorter
// than the left is never read past its end.
inline std::size_t block_frames(std::span<const float> left, std::span<const float> right) noexcept {
    return std::min(left.size(), right.size());
}

// [audio thread] True when the context brings a sidechain pair whose two slices both cover the n frames of the
// block; otherwise the processor keys itself from its main input for the whole block.
inline bool key_in_use(const ProcessCtx& ctx, std::size_t n) noexcept {
    return ctx.sidechain && ctx.sidechain->left.size() >= n && ctx.sidechain->right.size() >= n;
}

}  // namespace dsp::builtin
