// Rendering helpers for the tone effects' tests: a stereo signal through a processor in fixed blocks, and
// the level of one frequency in the result. Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "dsp/processor.h"
#include "support/sound_kit.h"

namespace tone_test {

struct Stereo {
    std::vector<float> left, right;
};

// Runs both channels through p in place, `block` frames per call.
inline Stereo render(dsp::Processor& p, Stereo s, std::size_t block = 256, const dsp::ProcessCtx& ctx = {}) {
    for (std::size_t at = 0; at < s.left.size(); at += block) {
        const std::size_t n = std::min(block, s.left.size() - at);
        p.process(std::span<float>(s.left).subspan(at, n), std::span<float>(s.right).subspan(at, n), ctx);
    }
    return s;
}

inline Stereo both(const std::vector<float>& x) { return {x, x}; }

// Peak amplitude of the sinusoid at hz over [begin, end).
inline double level(const std::vector<float>& x, double hz, double rate, std::size_t begin, std::size_t end) {
    return korvane_test::fit_sine(x, hz, rate, begin, end).amplitude;
}

using korvane_test::db;

}  // namespace tone_test
