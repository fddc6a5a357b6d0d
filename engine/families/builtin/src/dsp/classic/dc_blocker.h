// The 5 Hz output DC blocker of the character compressors. Depends on the standard library.
#pragma once

#include <cmath>

namespace dsp::classic {

// A first-order high-pass (zero at DC) that removes the offset an asymmetric saturation stage adds.
struct DcBlocker {
    float last_in = 0.0f;
    float last_out = 0.0f;
    float pole = 0.0f;

    // [main thread] Pole for a 5 Hz corner at the rate (exp(-2π · 5 / rate)); clears the state.
    void prepare(float sample_rate) noexcept {
        pole = std::exp(-31.415928f / sample_rate);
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
