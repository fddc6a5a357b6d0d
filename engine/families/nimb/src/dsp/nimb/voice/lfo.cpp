// LFO shapes, steps and fade of the flagship synthesizer.
#include "dsp/nimb/voice/lfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/nimb/params.h"
#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::voice {
namespace {

// Offsets of an LFO's rows from its first row.
constexpr std::size_t kShape = 0, kRate = 1, kSync = 2, kPhase = 5, kFade = 6, kSmooth = 7, kStepCount = 8;

// Finds the step under the phase and glides to the next, the last one gliding back to the first.
// With 8 steps, smooth 0.5 and phase 0.22, p is 1.76: step 1, and (0.76 - 0.5) / 0.5 = 0.52 of the
// way to step 2.
float steps_value(const LfoSettings& s, Steps vals, float phi) {
    const unsigned n = std::clamp(s.steps, 2u, unsigned(kNumSteps));
    // The cap below 1 keeps the index within the n steps.
    const float p = std::clamp(phi, 0.0f, 0.999999f) * float(n);
    const unsigned i = unsigned(p);
    const float v = vals[i % n];
    const float g = s.smooth;
    // Also keeps the division by g below away from zero.
    if (g <= 0.001f) return v;
    // The step holds for 1 - g of its length, then moves straight to the next point.
    const float w = vals[(i + 1) % n];
    const float t = std::clamp((p - float(i) - (1.0f - g)) / g, 0.0f, 1.0f);
    return v + t * (w - v);
}

}  // namespace

// params must hold the whole row table, as rows are reached through an unchecked pointer.
LfoSettings lfo_settings(std::span<const float> params, std::size_t n, float tempo) noexcept {
    const float* row = params.data() + kLfoRow + n * kLfoStride;
    LfoSettings s;
    s.shape = unsigned(std::max(row[kShape], 0.0f));
    s.steps = unsigned(std::max(row[kStepCount], 0.0f));
    const unsigned sync = unsigned(std::max(row[kSync], 0.0f));
    // One beat at tempo 120 gives 2 Hz, four beats 0.5 Hz. A sync value beyond the table falls
    // back to the rate row.
    s.rate = (sync >= 1 && sync < kSyncBeats.size()) ? tempo / 60.0f / kSyncBeats[sync] : row[kRate];
    s.phase = row[kPhase];
    s.fade = row[kFade];
    s.smooth = row[kSmooth];
    return s;
}

// A view, not a copy: it follows later changes to params and must not outlive them.
Steps lfo_steps(std::span<const float> params, std::size_t n) noexcept {
    return Steps(params.data() + kLfoRow + n * kLfoStride + kLfoStepOffset, kNumSteps);
}

// The triangle starts at 0, peaks at a quarter cycle and bottoms at three quarters.
float Lfo::shape_at(const LfoSettings& s, Steps steps, float phi) const noexcept {
    switch (s.shape) {
        case LfoSettings::kSine: return std::sin(2.0f * std::numbers::pi_v<float> * phi);
        case LfoSettings::kTriangle:
            if (phi < 0.25f) return 4.0f * phi;
            if (phi < 0.75f) return 2.0f - 4.0f * phi;
            return 4.0f * phi - 4.0f;
        case LfoSettings::kSawUp: return 2.0f * phi - 1.0f;
        case LfoSettings::kSawDown: return 1.0f - 2.0f * phi;
        case LfoSettings::kSquare: return phi < 0.5f ? 1.0f : -1.0f;
        case LfoSettings::kSampleHold: return held;
        // The weight is flat at both ends, so successive random values join without a corner; at
        // phase 0.25 it is 0.15625.
        case LfoSettings::kSmoothRandom: return held + (3.0f * phi * phi - 2.0f * phi * phi * phi) * (next - held);
        default: return steps_value(s, steps, phi);
    }
}

// At 10 Hz, 10 ms add 0.1 cycle, so phase 0.95 wraps to 0.05 and the random pair moves on once,
// however many cycles passed.
float Lfo::advance(const LfoSettings& s, Steps steps, float dt) noexcept {
    phase += dt * s.rate * 0.001f;
    if (phase >= 1.0f) {
        phase -= std::floor(phase);
        held = next;
        next = bipolar(step(generator));
    }
    fade_time += dt;
    const float gain = s.fade > 0.5f ? std::min(fade_time / s.fade, 1.0f) : 1.0f;
    value = gain * shape_at(s, steps, phase);
    return value;
}

void Lfo::restart(float start_phase, std::uint32_t seed) noexcept {
    // Setting the lowest bit rules out a zero state; seeds 2 and 3 therefore give the same values.
    std::uint32_t t = seed | 1u;
    const std::uint32_t a = step(t);
    const std::uint32_t b = step(t);
    generator = b;
    held = bipolar(a);
    next = bipolar(b);
    // Keeps the fraction: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    phase = start_phase - std::floor(start_phase);
    if (!(phase < 1.0f)) phase = 0.0f;  // a tiny negative start phase rounds up to a whole cycle
    fade_time = 0;
}

}  // namespace dsp::nimb::voice
