// A parameter glide stepped once per frame (or once per control chunk): value moves by coefficient x
// (target - value), either on for ever or landing on the target when close. The first target given through
// `set_target` after construction (or after `restart`) lands at once. Depends on nothing.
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
    // [audio thread] One step that lands on the target once within 1e-7 of it, so that a settled glide holds
    // exactly the value it was given. A float glide also stalls where its step falls below half a unit in the
    // last place of the value (with a 20 ms glide at 48 kHz, 1.4e-5 short of a target of 0.25): a step that no
    // longer moves the value lands as well. Returns the new value.
    float step_landing() noexcept {
        const float next = value + coefficient * (target - value);
        value = std::abs(target - value) < 1e-7f || next == value ? target : next;
        return value;
    }
    // [any thread] No glide: the value becomes the target.
    void settle() noexcept { value = target; }
    // [audio thread] The next target lands at once.
    void restart() noexcept { set = false; }
};

// Two smoothers in series, stepped once per frame: a glide that also starts without a corner, so a gain, mix
// or width that jumps moves without a click (a single one-pole starts moving at full speed, and that corner is
// heard as a burst above a few kilohertz). Both land on the target; the first target lands at once.
struct SmoothGlide {
    Smoother first;
    Smoother second;

    // [any thread] Each stage's per-frame factor (Smoother::per_step of half the glide's time).
    void set_coefficient(float c) noexcept { first.coefficient = second.coefficient = c; }
    // [any thread]
    void set_target(float t) noexcept {
        first.set_target(t);
        if (!second.set) second.set_target(t);
    }
    // [audio thread] One frame; returns the new value.
    float step() noexcept {
        second.target = first.step_landing();
        return second.step_landing();
    }
    // [any thread] No glide: the value becomes the target.
    void settle() noexcept {
        first.settle();
        second.target = first.value;
        second.settle();
    }
    float value() const noexcept { return second.value; }
};

}  // namespace dsp
