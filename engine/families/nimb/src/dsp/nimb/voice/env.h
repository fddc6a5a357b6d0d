// The flagship voice's envelope: attack, hold, decay, sustain and release with shaped segments, advanced once
// per control block; time left over at the end of attack or hold carries into the next stage. Depends on
// nothing.
#pragma once

#include <cstdint>

namespace dsp::nimb::voice {

// Times in ms, sustain 0..1, curves -1..1.
struct EnvSettings {
    float attack = 0, hold = 0, decay = 0, sustain = 0, release = 0;
    float attack_curve = 0, decay_curve = 0, release_curve = 0;
};

// [any thread] The segment shape at progress t: t itself for |c| < 0.001, else (1 - e^(-6ct)) / (1 - e^(-6c)).
float curve(float t, float c) noexcept;

struct Env {
    enum Stage : std::uint8_t { kIdle = 0, kAttack = 1, kHold = 2, kDecay = 3, kSustain = 4, kRelease = 5 };

    float progress = 0;  // 0..1 through the present stage
    float level = 0;
    float start_level = 0;  // where the attack or release began
    std::uint8_t stage = kIdle;

    // [audio thread] Advances by dt ms and returns the new level.
    float advance(const EnvSettings& s, float dt) noexcept;

    // [audio thread] A new note: attack from silence.
    void start() noexcept { *this = Env{0, 0, 0, kAttack}; }
    // [audio thread] Attack again, rising from the present level.
    void retrigger() noexcept {
        stage = kAttack;
        progress = 0;
        start_level = level;
    }
    // [audio thread] Key up: release from the present level unless idle or releasing already.
    void release() noexcept {
        if (stage == kIdle || stage == kRelease) return;
        stage = kRelease;
        progress = 0;
        start_level = level;
    }
    // [audio thread] Silence at once.
    void zero() noexcept { *this = Env{}; }
};

}  // namespace dsp::nimb::voice
