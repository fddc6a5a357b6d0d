// Ducking a wet signal under the dry one: a fast peak follower of the dry level drives a reduction of up to
// 24 dB x amount, none at -45 dBFS and all of it from -25 dBFS, that takes hold in 8 ms and lets go over
// 250 ms. Depends on dsp::flushed.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/flush.h"

namespace dsp {

class Ducker {
public:
    // [main thread] Coefficients for the rate; the state is left alone.
    void prepare(float sample_rate) noexcept {
        const float r = sample_rate;
        env_attack_ = std::exp(-1.0f / (0.0005f * r));
        env_release_ = std::exp(-1.0f / (0.04f * r));
        red_attack_ = std::exp(-1.0f / (0.008f * r));
        red_release_ = std::exp(-1.0f / (0.25f * r));
    }
    // [audio thread] No reduction, the follower at rest.
    void clear() noexcept {
        env_ = 0.0f;
        db_ = 0.0f;
    }
    // [audio thread] One sample: level the dry peak, amount the duck setting (0..1). Answers the reduction in
    // dB; with amount off the follower rests once the reduction has died away.
    float step(float level, float amount) noexcept {
        if (amount > 1e-4f || db_ >= 0.001f) {
            env_ = flushed(level + (env_ - level) * (level > env_ ? env_attack_ : env_release_));
            const float goal =
                24.0f * amount * std::clamp((20.0f * std::log10(std::max(env_, 1e-9f)) + 45.0f) / 20.0f, 0.0f, 1.0f);
            db_ = flushed(goal + (db_ - goal) * (goal > db_ ? red_attack_ : red_release_));
        } else {
            clear();
        }
        return db_;
    }
    float db() const noexcept { return db_; }

private:
    float env_ = 0.0f, db_ = 0.0f;
    float env_attack_ = 0.0f, env_release_ = 0.0f, red_attack_ = 0.0f, red_release_ = 0.0f;
};

}  // namespace dsp
