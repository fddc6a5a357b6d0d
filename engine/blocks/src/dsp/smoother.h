// The effects' parameter smoother: a one-pole glide of a present value towards a target, with a flag that
// lets the first target land at once. Depends on nothing.
#pragma once

#include <cmath>

namespace dsp {

struct Smoother {
    float value = 0.0f;
    float target = 0.0f;
    float coef = 0.001f;
    bool started = false;

    // [any thread] The per-step factor that covers 1 - 1/e of the way in t seconds at `steps_per_second`.
    static float coefficient(float t, float steps_per_second) noexcept {
        return 1.0f - std::exp(-1.0f / (t * steps_per_second));
    }

    // [audio thread] Stores the target; the first target after construction is also the present value.
    void set_target(float t) noexcept {
        target = t;
        if (!started) {
            value = t;
            started = true;
        }
    }

    // [audio thread] One step, no snapping: the value keeps approaching by float steps.
    float step() noexcept {
        value += coef * (target - value);
        return value;
    }
};

}  // namespace dsp
