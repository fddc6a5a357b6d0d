// The mono/duo synthesizer's band-limited oscillator: a blend of triangle, saw and pulse with polynomial
// corrections at every corner and edge, and a smoothed step after a hard-sync reset. Depends on the standard
// library only. The per-sample steps are inline: the voice runs them four times an output sample.
#pragma once

#include <algorithm>
#include <cmath>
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
inline float naive(const WaveMix& mix, float p) noexcept {
    const float w = mix.width;
    return mix.saw * (2.0f * p - 1.0f) + mix.pulse * ((p < w ? 1.0f : -1.0f) - (2.0f * w - 1.0f)) +
           mix.tri * (1.0f - 4.0f * std::abs(p - 0.5f));
}

// [any thread] The polynomial band-limited step and ramp corrections around a wrap at phase t, for increment dt.
inline float blep(float t, float dt) noexcept {
    if (t < dt) {
        const float x = 1.0f - t / dt;
        return -0.5f * x * x;
    }
    if (t > 1.0f - dt) {
        const float x = 1.0f + (t - 1.0f) / dt;
        return 0.5f * x * x;
    }
    return 0.0f;
}

inline float blamp(float t, float dt) noexcept {
    if (t < dt) {
        const float x = 1.0f - t / dt;
        return x * x * x / 6.0f;
    }
    if (t > 1.0f - dt) {
        const float x = 1.0f + (t - 1.0f) / dt;
        return x * x * x / 6.0f;
    }
    return 0.0f;
}

inline float frac(float x) noexcept { return x - std::floor(x); }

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

inline float Osc::value(const WaveMix& mix, float dt) const noexcept {
    const float p = phase;
    float out = 0.0f;
    if (mix.saw > 0.0f) out += mix.saw * ((2.0f * p - 1.0f) - 2.0f * blep(p, dt));
    if (mix.pulse > 0.0f) {
        const float e = std::min(dt, 0.49f);
        const float w = std::clamp(mix.width, e, 1.0f - e);
        out += mix.pulse * ((p < w ? 1.0f : -1.0f) + 2.0f * blep(p, dt) - 2.0f * blep(frac(p + 1.0f - w), dt) -
                            (2.0f * w - 1.0f));
    }
    if (mix.tri > 0.0f) {
        out += mix.tri * ((1.0f - 4.0f * std::abs(p - 0.5f)) + 8.0f * dt * (blamp(p, dt) - blamp(frac(p + 0.5f), dt)));
    }
    if (sync_pending) {
        const float r = std::max(1.0f - fraction, 0.0f);
        out += -0.5f * jump * r * r;
    }
    return out;
}

inline bool Osc::advance(float dt, float& f) noexcept {
    sync_pending = 0;
    phase += dt;
    f = 0.0f;
    if (phase < 1.0f) return false;
    phase -= 1.0f;
    phase -= std::floor(phase);
    f = dt > 0.0f ? std::min(phase / dt, 1.0f) : 0.0f;
    return true;
}

}  // namespace dsp::sorva::osc
