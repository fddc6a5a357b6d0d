// The auto-wah: an envelope follower on the input moves the voice filter's cutoff (band-pass or low-pass)
// from a rest frequency up, or from above down, by up to a range of octaves, on ticks of its own stream. Also the "autowah" plug-in's
// unit. Depends on the unit interface and the voice filter.
#pragma once

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: rest frequency in Hz, range in octaves, sensitivity, resonance, direction (above 0.5 down), type
// (above 0.5 low-pass, else band-pass), fall-back time in ms, mix.
class Wah final : public Unit {
public:
    // [any thread] How long the filter rings on after the input stops, for the slice at the rate: its resonance
    // at the end of the cutoff's range that rings longest. Low in the band that is the rest frequency; near the
    // top of a low rate it is the highest cutoff the envelope reaches (the clamp below the rate's half), where
    // the warped section's poles crowd towards z = -1 and ring for more samples than anywhere else.
    static double tail_seconds(std::span<const float> v, float sample_rate) noexcept;

    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [present cutoff in Hz, envelope]
    void meters(std::span<float, 8> out) const noexcept override;

private:
    filter::Filter filter_;
    float sample_rate_ = 48000.0f;
    float envelope_ = 0.0f;
    float cutoff_ = 0.0f;
    // Ticks of the envelope, counted in frames since the last reset: 1.33 ms, 64 frames at 48 kHz.
    std::size_t tick_ = 64;
    std::uint64_t frames_ = 0;
    float tick_peak_ = 0.0f;
    float from_ = 0.0f;  // the cutoff the present tick ramps from
    // The resonance glides to a new setting (5 ms) rather than jumping, so fast automation stays within the
    // static sound; it starts at its first setting after prepare and reset.
    float resonance_ = 0.0f;
    bool resonance_set_ = false;
    float resonance_glide_ = 1.0f;
};

}  // namespace dsp::nimb::fx
