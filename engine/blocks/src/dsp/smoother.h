// A parameter glide stepped once per frame (or once per control chunk): value moves by coefficient x
// (target - value). The first target after construction (or after `restart`) lands at once. Depends on nothing.
#pragma once

#include <cmath>

namespace dsp {

struct Smoother {
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 0.002f;
    bool set = false;

    // [any thread] The per-step factor that covers 1 - 1/e of the way in t seconds at `steps_per_second`.
    static float per_step(float t, float steps_per_second) noexcept {
        return 1.0f - std::exp(-1.0f / (t * steps_per_second));
    }

    // [any thread]
    void set_target(float t) noexcept {
        target = t;
        if (!set) {
            value = t;
            set = true;
        }
    }
    // [audio thread] One step, no snapping: the value keeps approaching by float steps; returns the new value.
    float step() noexcept {
        value += coefficient * (target - value);
        return value;
    }
    // [audio thread] Lands on the target.
    void snap() noexcept { value = target; }
    // [audio thread] The next target lands at once.
    void restart() noexcept { set = false; }
};

}  // namespace dsp
