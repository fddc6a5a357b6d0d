// The parameter smoother and the 5 Hz output DC blocker of the character compressors. Depends on the standard
// library.
#pragma once

#include <cmath>

namespace dsp::classic {

// A one-pole glide from the present value to its target. Jumps onto the target once within 1e-7, so that a
// settled smoother holds exactly the value it was given. A float glide also stalls where its step falls below
// half a unit in the last place of the present value (with a 20 ms glide at 48 kHz, 1.4e-5 short of a target
// of 0.25): a step that no longer moves the value lands on the target as well.
struct Smoother {
    float present = 0.0f;
    float target = 0.0f;
    float coefficient = 0.001f;

    // [audio thread] One sample's step; returns the new present value.
    float step() noexcept {
        const float next = present + coefficient * (target - present);
        present = std::abs(target - present) < 1e-7f || next == present ? target : next;
        return present;
    }
    // [any thread] No glide: the present value becomes the target.
    void settle() noexcept { present = target; }
};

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
