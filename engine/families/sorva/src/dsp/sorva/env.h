// The control signals of the mono/duo synthesizer's voice: the ADSR envelope (stepped at the 4x voice rate),
// the LFO, the slow analog drift, the glide between notes and the xorshift32 noise they draw from. Depends on
// the standard library only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp::sorva::env {

// [any thread] One xorshift32 step; answers the new state.
inline std::uint32_t xorshift32(std::uint32_t& x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// [any thread] A uniform value in [-1, 1) from the next state.
inline float uniform(std::uint32_t& x) noexcept { return float(double(xorshift32(x)) / 4294967296.0 * 2.0 - 1.0); }

// Exponential ADSR whose attack aims at 1.3 and stops at 1, so that the attack time is the time to the peak;
// decay and release cover 40 dB of their distance in their times.
class Env {
public:
    enum Stage : std::uint8_t { idle = 0, attacking = 1, decaying = 2, sustaining = 3, releasing = 4 };

    // [audio thread] Times in ms at rate (the voice rate); the coefficients are recomputed only when a time or
    // the rate changed. Sustain and loop are always taken.
    void set(float attack_ms, float decay_ms, float sustain, float release_ms, bool loop, float rate) noexcept;
    // [audio thread] Restarts the attack from the present level.
    void trigger() noexcept { stage_ = attacking; }
    // [audio thread] To the release stage unless idle.
    void release() noexcept {
        if (stage_ != idle) stage_ = releasing;
    }
    // [audio thread] Idle at level 0.
    void clear() noexcept {
        stage_ = idle;
        level_ = 0.0f;
    }
    // [audio thread] One voice sample; answers the level. Inline: the voice steps two envelopes four times an
    // output sample.
    float step() noexcept;

    float level() const noexcept { return level_; }
    Stage stage() const noexcept { return Stage(stage_); }

private:
    float cached_attack_ = __builtin_nanf("");
    float cached_decay_ = __builtin_nanf("");
    float cached_release_ = __builtin_nanf("");
    float cached_rate_ = __builtin_nanf("");
    float level_ = 0.0f;
    float attack_coef_ = 0.0f;
    float decay_coef_ = 0.0f;
    float release_coef_ = 0.0f;
    float sustain_ = 0.0f;
    std::uint8_t stage_ = idle;
    bool loop_ = false;
};

inline float Env::step() noexcept {
    switch (stage_) {
        case attacking:
            level_ += (1.3f - level_) * attack_coef_;
            if (level_ >= 1.0f) {
                level_ = 1.0f;
                stage_ = decaying;
            }
            break;
        case decaying:
            level_ = sustain_ + (level_ - sustain_) * decay_coef_;
            if (std::abs(level_ - sustain_) <= std::max(1.0f - sustain_, 0.001f) * 0.01f) {
                stage_ = loop_ ? attacking : sustaining;
            }
            break;
        case sustaining: level_ += (sustain_ - level_) * 0.002f; break;
        case releasing:
            level_ *= release_coef_;
            if (level_ < 1e-5f) {
                level_ = 0.0f;
                stage_ = idle;
            }
            break;
        default: break;
    }
    return level_;
}

// Free-running LFO with seven shapes; its two random shapes draw a new value at every cycle.
class Lfo {
public:
    explicit Lfo(std::uint32_t seed) noexcept : rng_(seed) {}

    // [audio thread] Advances by increment (cycles per output sample) and answers the output of the shape
    // (0 triangle .. 6 smooth random).
    float step(double increment, int shape) noexcept;
    void retrigger() noexcept { phase_ = 0.0; }
    float output() const noexcept { return out_; }

private:
    double phase_ = 0.0;
    float out_ = 0.0f;
    float newest_ = 0.0f;
    float previous_ = 0.0f;
    std::uint32_t rng_;
};

// Cycles per output sample of an LFO: tempo-synced by sync (1 "4/1" .. 13 "1/32"), else rate_hz.
double lfo_increment(float sync, float rate_hz, double tempo, float sample_rate) noexcept;
// Quarter notes per cycle of the sync values 0 ("off") .. 13.
extern const double kSyncBeats[14];

// The four drift generators (osc 1, 2, 3 and cutoff): a random target every 0.3 to 1.5 s through two
// one-pole stages, stepped every 32 output samples.
class Drift {
public:
    // [audio thread] One output sample at rate.
    void step(float rate) noexcept;
    float output(int i) const noexcept { return gens_[i].stage2; }

private:
    struct Gen {
        std::uint32_t rng;
        float target = 0.0f, stage1 = 0.0f, stage2 = 0.0f;
        std::uint32_t countdown = 0;
    };
    Gen gens_[4] = {{11}, {23}, {37}, {53}};
    std::uint32_t counter_ = 0;
};

// Portamento of one voice's note, linear (a fixed number of equal steps) or exponential (an RC slide).
struct Glide {
    float position = 0.0f;
    float target = 0.0f;
    float start = 0.0f;
    std::uint32_t countdown = 0;
    std::uint32_t total = 0;
    float coefficient = 0.0f;
    bool exponential = false;

    // [audio thread] One output sample.
    void step() noexcept;
    // [audio thread] Jumps to the note.
    void snap(float note) noexcept;
    // [audio thread] Slides to the note over n output samples (n >= 1).
    void slide(float note, float n, bool exp_curve) noexcept;
};

}  // namespace dsp::sorva::env
