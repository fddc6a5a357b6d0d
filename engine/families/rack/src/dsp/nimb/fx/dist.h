// The distortion unit: ten curves between a high-pass and a low-pass, with the lows cut before the shaper
// added back unshaped, a 12 Hz DC blocker and an optional level restorer. Also the "distortion" plug-in's
// unit. Depends on the unit interface and the saturator curves.
#pragma once

#include "dsp/corner_glide.h"
#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: type, drive_db, tone_hz, mix, pre_hz, dynamics.
class Dist final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [input level, output level]
    void meters(std::span<float, 8> out) const noexcept override;

private:
    void design(float sample_rate, float tone_hz, float pre_hz) noexcept;

    Biquad tone_[2];
    Biquad pre_[2];
    float tone_hz_ = 0.0f;
    float pre_hz_ = 0.0f;
    // New tone and pre corners glide there, one design per frame (see dsp::CornerGlide).
    CornerGlide tone_corner_;
    CornerGlide pre_corner_;
    float held_[2] = {};
    float dc_[2] = {};
    float phase_ = 0.0f;
    float in_level_ = 0.0f;
    float out_level_ = 0.0f;
};

}  // namespace dsp::nimb::fx
