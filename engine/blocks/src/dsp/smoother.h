// A parameter glide stepped once per frame: value moves by coefficient x (target - value). The first target
// after construction (or after `restart`) lands at once. Depends on nothing.
#pragma once

namespace dsp {

struct Smoother {
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 0.002f;
    bool set = false;

    // [any thread]
    void set_target(float t) noexcept {
        target = t;
        if (!set) {
            value = t;
            set = true;
        }
    }
    // [audio thread] One frame; returns the new value.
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
