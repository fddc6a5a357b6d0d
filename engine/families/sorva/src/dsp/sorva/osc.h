// The mono/duo synthesizer's band-limited oscillator: a blend of triangle, saw and pulse with polynomial
// corrections at every corner and edge, and a smoothed step after a hard-sync reset. Depends on the standard
// library only.
#pragma once

#include <cstdint>

namespace dsp::sorva::osc {

// The blend an oscillator plays.
struct WaveMix {
    float tri = 0.0f;
    float saw = 0.0f;
    float pulse = 0.0f;
    float width = 0.5f;
};

// [any thread] The blend of wave 0 triangle, 1 sharktooth, 2 saw, 3 square, 4 wide pulse, 5 narrow pulse or
// 6 variable (a sweep triangle -> saw -> square -> narrow pulse set by shape), with m added to the pulse width
// (pulse waves) or to the sweep position (variable).
WaveMix shape_of(int wave, float shape, float m) noexcept;

// [any thread] The blend without band-limiting at phase p.
float naive(const WaveMix& mix, float p) noexcept;

// [any thread] The polynomial band-limited step and ramp corrections around a wrap at phase t, for increment dt.
float blep(float t, float dt) noexcept;
float blamp(float t, float dt) noexcept;

struct Osc {
    std::uint32_t sync_pending = 0;  // a hard-sync reset fell in the last voice sample
    float jump = 0.0f;               // its step height
    float fraction = 0.0f;           // where in that sample it fell
    float phase = 0.0f;

    // [audio thread] One band-limited sample at the present phase; dt is the phase increment per sample.
    float value(const WaveMix& mix, float dt) const noexcept;
    // [audio thread] Clears the sync mark and advances; answers true on a wrap, with f the share of the
    // sample that lay past it (0 for a zero increment).
    bool advance(float dt, float& f) noexcept;
};

}  // namespace dsp::sorva::osc
