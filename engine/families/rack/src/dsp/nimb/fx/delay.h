// The rack's stereo delay: free or tempo-synced time that glides over 30 ms, repeats filtered once more per
// pass, optional diffusion in the feedback path, ping-pong and ducking under the input. Depends on the unit
// interface.
#pragma once

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: time_ms, sync, feedback, ping_pong, low_cut, high_cut, mix, diffusion, duck.
class Delay final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    Line line_[2];
    Diffuser a1_, b1_, a2_, b2_;
    std::uint64_t write_ = 0;
    Biquad high_pass_[2];
    Biquad low_pass_[2];
    float low_cut_ = 0.0f;
    float high_cut_ = 0.0f;
    std::uint64_t counter_ = 0;
    float sample_rate_ = 48000.0f;
    float smoothed_ = 0.0f;
    float duck_ = 0.0f;
};

}  // namespace dsp::nimb::fx
