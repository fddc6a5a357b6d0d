// The flagship synthesizer's LFO: eight shapes (drawn steps among them), a fade-in and its own random values,
// advanced once per control block. Voices run one per LFO set to per-voice; the engine runs the shared ones.
// Depends on the row table (for reading an LFO's settings) and the voice's random numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dsp::nimb::voice {

inline constexpr std::size_t kNumSteps = 16;
using Steps = std::span<const float, kNumSteps>;

struct LfoSettings {
    enum Shape : unsigned {
        kSine = 0, kTriangle, kSawUp, kSawDown, kSquare, kSampleHold, kSmoothRandom, kStepsShape
    };
    unsigned shape = kSine;  // 7 and above play the steps
    unsigned steps = 8;
    float rate = 1;   // Hz
    float phase = 0;  // start phase
    float fade = 0;   // ms
    float smooth = 0;
};

// Cycle lengths in beats of the tempo-synced values ("4/1" .. "1/32"); entry 0 ("off") is never read.
inline constexpr std::array<float, 16> kSyncBeats = {0.0f,  16.0f, 8.0f,         4.0f,  2.0f,   4.0f / 3.0f,
                                                     1.5f,  1.0f,  2.0f / 3.0f,  0.75f, 0.5f,   1.0f / 3.0f,
                                                     0.375f, 0.25f, 1.0f / 6.0f, 0.125f};

// [any thread] The settings of LFO n (0..3) from raw parameter values in row order: the synced rate at the
// tempo (quarter notes per minute) when its sync row is not "off", else its rate row.
LfoSettings lfo_settings(std::span<const float> params, std::size_t n, float tempo) noexcept;

// [any thread] The 16 step values of LFO n (0..3) inside raw parameter values in row order.
Steps lfo_steps(std::span<const float> params, std::size_t n) noexcept;

struct Lfo {
    float phase = 0;      // cycles, [0, 1)
    float fade_time = 0;  // ms since the (re)start
    float held = 0, next = 0;
    std::uint32_t generator = 1;
    float value = 0;

    // [any thread] The shape's value at a phase in [0, 1), without fade.
    float shape_at(const LfoSettings& s, Steps steps, float phi) const noexcept;
    // [audio thread] Advances by dt ms and returns the new value.
    float advance(const LfoSettings& s, Steps steps, float dt) noexcept;
    // [audio thread] Restarts at the start phase with fresh random values drawn from the seed.
    void restart(float start_phase, std::uint32_t seed) noexcept;
};

}  // namespace dsp::nimb::voice
