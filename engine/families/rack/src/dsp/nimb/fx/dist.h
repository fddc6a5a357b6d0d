// The distortion unit: ten curves between a high-pass and a low-pass, with the lows cut before the shaper
// added back unshaped, a 12 Hz DC blocker and an optional level restorer. The shaper runs 4x oversampled
// (except the bitcrush and downsample curves, whose stepping is their sound): the shared oversampler's
// interpolation on the way up, and a steep decimator on the way down, whose stopband starts at the base rate's
// Nyquist frequency, so a hard clip's harmonics above it do not fold back into the band. The unit therefore
// plays its input a few frames late, as latency() says. Also the "distortion" plug-in's unit. Depends on the
// unit interface, the saturator curves, dsp::color::Oversampler and dsp::color::SteepDecimator.
#pragma once

#include <array>

#include "dsp/color/oversampler.h"
#include "dsp/color/steep_decimator.h"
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
    // [any thread] The oversampling filters' delay at low frequencies, in whole frames (set by prepare).
    std::size_t latency() const noexcept override { return latency_; }

private:
    static constexpr std::size_t kFactor = 4;
    static constexpr std::size_t kLateLength = 32;  // the chain at 192 kHz is about 20 frames late

    void design(float sample_rate, float tone_hz, float pre_hz) noexcept;

    Biquad tone_[2];
    Biquad pre_[2];
    float tone_hz_ = 0.0f;
    float pre_hz_ = 0.0f;
    // New tone and pre corners glide there, one design per frame (see dsp::CornerGlide).
    CornerGlide tone_corner_;
    CornerGlide pre_corner_;
    float held_[2] = {};
    color::Oversampler os_[2];  // only its interpolation runs
    color::SteepDecimator down_[2];
    // The input, the high-passed input and the stepped curves' output, delayed to meet the oversampled shaper.
    std::array<std::array<float, kLateLength>, 2> late_x_{}, late_xh_{}, late_s_{};
    std::size_t late_at_ = 0;
    std::size_t latency_ = 0;
    float dc_[2] = {};
    float phase_ = 0.0f;
    float in_level_ = 0.0f;
    float out_level_ = 0.0f;
};

}  // namespace dsp::nimb::fx
