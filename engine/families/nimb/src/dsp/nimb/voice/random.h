// The voice's pseudo-random numbers: one xorshift32 step and its bipolar reading. Depends on nothing.
#pragma once

#include <cstdint>

namespace dsp::nimb::voice {

// [any thread] One xorshift32 step of the state; returns the new state.
constexpr std::uint32_t step(std::uint32_t& s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// [any thread] The state read as a value in [-1, 1) from its top 24 bits.
constexpr float bipolar(std::uint32_t s) noexcept { return float(s >> 8) * (1.0f / 8388608.0f) - 1.0f; }

}  // namespace dsp::nimb::voice
