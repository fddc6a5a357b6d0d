// The 5 Hz output DC blocker of the character compressors. Depends on dsp::ring.
#pragma once

#include <cmath>

#include "dsp/ring.h"

namespace dsp::classic {

// A first-order high-pass (zero at DC) that removes the offset an asymmetric saturation stage adds.
struct DcBlocker {
    float last_in = 0.0f;
    float last_out = 0.0f;
    float pole = 0.0f;

    // [any thread] The pole of a 5 Hz corner at the rate: exp(-2π · 5 / rate).
    static float pole_at(float sample_rate) noexcept { return std::exp(-31.415928f / sample_rate); }
    // [any thread] How long the output rings on after the input stops when the input never went past
    // `largest`: the step the blocker's memory can hold (what it last took in, less its own last output: up
    // to twice the largest input) decays with the pole, times `gain` (what follows it).
    static double ring_seconds(float sample_rate, double largest, double gain) noexcept {
        return ring::seconds(pole_at(sample_rate), 2.0 * largest * gain, sample_rate);
    }
    // [main thread] Pole for a 5 Hz corner at the rate; clears the state.
    void prepare(float sample_rate) noexcept {
        pole = pole_at(sample_rate);
        clear();
    }
    // [audio thread] One sample; outputs below 1e-20 are flushed to 0 so the recursion never goes denormal.
    float process(float y) noexcept {
        float z = y - last_in + pole * last_out;
        if (std::abs(z) < 1e-20f) z = 0.0f;
        last_in = y;
        last_out = z;
        return z;
    }
    void clear() noexcept {
        last_in = 0.0f;
        last_out = 0.0f;
    }
};

}  // namespace dsp::classic
