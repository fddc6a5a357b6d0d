// The three-band upward/downward compressor (fourth-order splits at 120 Hz and 2.5 kHz, a level follower per
// band), the unit that runs it alone for the "ott" plug-in, and the band gain law both share. Depends on the
// unit interface.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/nimb/fx/unit.h"
#include "dsp/smoother.h"

namespace dsp::nimb::fx {

// [any thread] A band's gain in dB at its level in dB: 4:1 downward above -16 dB, 0.6 dB of lift per dB
// below -34 dB up to 18 dB, the lift fading out between -60 and -80 dB; times amount.
float ott_band_gain_db(float level_db, float amount) noexcept;

class Ott {
public:
    // [any thread] Stores the rate and designs the crossovers.
    void set(float sample_rate) noexcept;
    // [audio thread] Zeroes the sections, sets the band levels to -90 dB and ends the make-up and mix glides; the
    // followers then start from the level of the first samples they see.
    void clear() noexcept;
    // [audio thread] Every frame of both slices in place.
    void process(std::span<float> left, std::span<float> right, float amount, float attack_ms, float release_ms,
                 float makeup, float mix) noexcept;
    const std::array<float, 3>& levels() const noexcept { return levels_; }

private:
    // Per channel: low-pass low split x2, high-pass low split x2, low-pass high split x2, high-pass high x2.
    Biquad sections_[2][8];
    float sample_rate_ = 48000.0f;
    std::array<float, 3> levels_ = {-90.0f, -90.0f, -90.0f};
    SmoothGlide makeup_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    SmoothGlide mix_{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    // Frames left in which a rising level is taken at once: a follower that rose from silence at the attack
    // time would lift the first loud frames by the whole upward gain.
    std::uint32_t priming_ = 0;
};

// Slice: amount, attack_ms, release_ms, makeup_db, mix.
class OttUnit final : public Unit {
public:
    void prepare(float sample_rate) override { ott_.set(sample_rate); }
    void reset() noexcept override { ott_.clear(); }
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    // [low, mid, high level in dB, low, mid, high gain in dB]
    void meters(std::span<float, 8> out) const noexcept override;

private:
    Ott ott_;
    float amount_ = 0.0f;
};

}  // namespace dsp::nimb::fx
