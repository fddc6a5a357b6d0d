#include "dsp/sorva/osc.h"

#include <algorithm>
#include <cmath>

namespace dsp::sorva::osc {
namespace {

float frac(float x) noexcept { return x - std::floor(x); }

}  // namespace

WaveMix shape_of(int wave, float shape, float m) noexcept {
    WaveMix mix;
    switch (wave) {
        case 0: mix.tri = 1.0f; break;
        case 1: mix.tri = mix.saw = 0.5f; break;
        case 2: mix.saw = 1.0f; break;
        case 3:
        case 4:
        case 5: {
            const float base = wave == 3 ? 0.5f : (wave == 4 ? 0.3f : 0.12f);
            mix.pulse = 1.0f;
            mix.width = std::clamp(m + (shape - 0.5f) * 0.76f + base, 0.03f, 0.97f);
            break;
        }
        default: {
            const float v = std::clamp(shape + m, 0.0f, 1.0f);
            if (v < 0.33333334f) {
                mix.tri = 1.0f - 3.0f * v;
                mix.saw = 3.0f * v;
            } else if (v < 0.6666667f) {
                mix.saw = 1.0f - 3.0f * (v - 0.33333334f);
                mix.pulse = 3.0f * (v - 0.33333334f);
            } else {
                mix.pulse = 1.0f;
                mix.width = 0.5f - 3.0f * 0.44f * (v - 0.6666667f);
            }
            break;
        }
    }
    return mix;
}

float naive(const WaveMix& mix, float p) noexcept {
    const float w = mix.width;
    return mix.saw * (2.0f * p - 1.0f) + mix.pulse * ((p < w ? 1.0f : -1.0f) - (2.0f * w - 1.0f)) +
           mix.tri * (1.0f - 4.0f * std::abs(p - 0.5f));
}

float blep(float t, float dt) noexcept {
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

float blamp(float t, float dt) noexcept {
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

float Osc::value(const WaveMix& mix, float dt) const noexcept {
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

bool Osc::advance(float dt, float& f) noexcept {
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
