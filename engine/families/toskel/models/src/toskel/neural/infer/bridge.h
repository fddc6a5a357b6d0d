// The per-sample sample-rate bridge around a model that runs at its own rate: host samples in, model-rate work
// on every model sample that falls due, host samples out, with a fixed whole-sample latency.
// Depends on neural/infer/stage.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "toskel/neural/infer/stage.h"

namespace toskel::neural::infer {

class Bridge {
public:
    // [main thread] A bridge between `host_rate` and `model_rate` (widened to 64 bits first). Its latency is
    // C = ceil((F_down + 1) x host / model + F_up) host samples: host output j is the model work's response
    // at host time j - C. Allocates its kernels and rings.
    Bridge(float host_rate, float model_rate);

    // [any thread] The delay in host samples of a bridge between these rates, without building one.
    static std::uint32_t latency_for(float host_rate, float model_rate) noexcept;

    // [any thread] Whether a host rate needs a bridge to reach the model rate: more than 0.5 Hz apart.
    static bool needed(float host_rate, float model_rate) noexcept;

    // [audio thread] One host sample in, one host sample out. `work` maps one model-rate sample to one and is
    // called floor or ceil of model / host times. Before the pipeline fills the output is 0. Allocates
    // nothing.
    template <typename Work>
    float process(float x, Work&& work) noexcept {
        up_.push(x);
        for (;;) {
            const double p = up_.next_position();
            if (!up_.ready(p)) break;
            const float v = up_.read(p);
            ++up_.produced;
            down_.push(work(v));
        }
        const double q = down_.next_position();
        if (!down_.ready(q)) return 0.0f;
        const float y = down_.read(q);
        ++down_.produced;
        return y;
    }

    // [audio thread] process() in two halves, for work done over a block in between: up() pushes one host
    // sample and hands every model-rate sample that falls due to `take`, returning how many; down() pushes that
    // many results, taken from `give`, and returns the host sample. Each direction sees its own steps in the
    // same order as through process(), so up() over a block, the work, then down() over it give the same bits.
    template <typename Take>
    std::size_t up(float x, Take&& take) noexcept {
        up_.push(x);
        std::size_t count = 0;
        for (;;) {
            const double p = up_.next_position();
            if (!up_.ready(p)) break;
            const float v = up_.read(p);
            ++up_.produced;
            take(v);
            ++count;
        }
        return count;
    }
    template <typename Give>
    float down(std::size_t count, Give&& give) noexcept {
        for (std::size_t i = 0; i < count; ++i) down_.push(give());
        const double q = down_.next_position();
        if (!down_.ready(q)) return 0.0f;
        const float y = down_.read(q);
        ++down_.produced;
        return y;
    }

    // [any thread] Whether up() makes the same number of model-rate samples due here as on `other` for every
    // host sample from now on: the same rates and the same counters.
    bool in_step_with(const Bridge& other) const noexcept {
        return up_.step == other.up_.step && up_.offset == other.up_.offset && up_.written == other.up_.written &&
               up_.produced == other.up_.produced && up_.kernel.half == other.up_.kernel.half;
    }

    // [any thread] The most model-rate samples one host sample can make due.
    std::size_t most_per_host() const noexcept { return std::size_t(std::ceil(1.0 / up_.step)) + 1; }

    // [audio thread] Zeroes both rings and counters; kernels, steps and offsets stay.
    void clear() noexcept;

    // [audio thread] Continues `other`: for each direction whose ring length equals the other's, copies the
    // ring and both counters.
    void copy_state(const Bridge& other) noexcept;

    // Delay in host samples.
    std::uint32_t latency() const noexcept { return latency_; }

    const Stage& up() const noexcept { return up_; }
    const Stage& down() const noexcept { return down_; }

private:
    Stage up_;
    Stage down_;
    std::uint32_t latency_;
};

}  // namespace toskel::neural::infer
