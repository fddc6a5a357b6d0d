// The rack's three-band equaliser: low shelf, mid bell, high shelf per channel, redesigned only when a value
// changes. Depends on the unit interface and dsp::Biquad.
#pragma once

#include <array>

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: low_hz, low_db, mid_hz, mid_db, mid_q, high_hz, high_db.
class Eq3 final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    Biquad sections_[2][3];
    float sample_rate_ = 48000.0f;
    std::array<float, 7> designed_{};
};

}  // namespace dsp::nimb::fx
