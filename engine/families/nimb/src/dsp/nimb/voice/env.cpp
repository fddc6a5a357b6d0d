// Envelope stages of the flagship voice.
#include "dsp/nimb/voice/env.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::voice {
namespace {

constexpr float kMinTime = 0.01f;  // ms; shorter stage times count as this
float clamp_time(float t) { return std::max(t, kMinTime); }

}  // namespace

float curve(float t, float c) noexcept {
    if (std::fabs(c) < 0.001f) return t;
    return (1.0f - std::exp(-6.0f * c * t)) / (1.0f - std::exp(-6.0f * c));
}

float Env::advance(const EnvSettings& s, float dt) noexcept {
    // Time (ms) carried from the end of attack or hold into the stage that follows, within this call.
    float carried = -1.0f;
    switch (stage) {
        case kAttack: {
            const float t = clamp_time(s.attack);
            progress += dt / t;
            if (progress < 1.0f) {
                level = start_level + (1.0f - start_level) * curve(progress, s.attack_curve);
                return level;
            }
            carried = (progress - 1.0f) * t;
            if (s.hold > kMinTime) {
                stage = kHold;
                progress = carried / s.hold;
                level = 1.0f;
                if (progress < 1.0f) return level;
                carried = (progress - 1.0f) * s.hold;
            }
            break;
        }
        case kHold: {
            const float t = clamp_time(s.hold);
            progress += dt / t;
            level = 1.0f;
            if (progress < 1.0f) return level;
            carried = (progress - 1.0f) * t;
            break;
        }
        case kDecay: break;
        case kSustain: level = s.sustain; return level;
        case kRelease: {
            progress += dt / clamp_time(s.release);
            if (progress < 1.0f) {
                level = start_level * (1.0f - curve(progress, s.release_curve));
            } else {
                level = 0.0f;
                stage = kIdle;
            }
            return level;
        }
        default: level = 0.0f; return level;  // idle, or a stage value out of range
    }

    // Decay: entered just now with the carried time, or continuing.
    const float t = clamp_time(s.decay);
    if (carried >= 0.0f) {
        stage = kDecay;
        progress = carried / t;
    } else {
        progress += dt / t;
    }
    if (progress < 1.0f) {
        level = 1.0f - (1.0f - s.sustain) * curve(progress, s.decay_curve);
    } else {
        level = s.sustain;
        stage = kSustain;
    }
    return level;
}

}  // namespace dsp::nimb::voice
