// One direction of the sample-rate bridge: a ring of input samples read at fractional positions through the
// polyphase kernel. Depends on neural/infer/kernel.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "toskel/neural/infer/kernel.h"

namespace toskel::neural::infer {

struct Stage {
    // [main thread] Converts from rate `from` to rate `to`; output 0 lies `start_offset` input samples before
    // input sample 0. The ring holds the smallest power of two of at least 4F + 8 samples, zeroed.
    Stage(double from, double to, double start_offset);

    // [audio thread] Appends one input sample.
    void push(float x) noexcept {
        ring[written & mask] = x;
        ++written;
    }

    // [audio thread] Position, in input samples, of the next output sample.
    double next_position() const noexcept { return double(produced) * step - offset; }

    // [audio thread] True when every tap of the output at `position` has arrived.
    bool ready(double position) const noexcept {
        return std::int64_t(std::floor(position)) + std::int64_t(kernel.half) < std::int64_t(written);
    }

    // [audio thread] The output at `position`: phases p and p + 1 of the kernel interpolated linearly; taps
    // before input sample 0 count as silence.
    float read(double position) const noexcept;

    // [audio thread] Zeroes the ring and both counters.
    void clear() noexcept;

    Kernel kernel;
    std::vector<float> ring;
    std::uint64_t mask = 0;
    double step = 1.0;          // input samples per output sample
    std::uint64_t written = 0;  // input samples pushed so far
    double offset = 0.0;        // how far output 0 lies before input 0, in input samples
    std::uint64_t produced = 0;  // output samples computed so far
};

}  // namespace toskel::neural::infer
