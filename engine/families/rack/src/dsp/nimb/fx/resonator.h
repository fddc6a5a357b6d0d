// The resonator: five tuned strings (feedback delay lines with damping) on a chord above the newest note,
// excited by the DC-blocked mono input and panned across the stereo field. Depends on the unit interface.
#pragma once

#include <array>

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: tune (semitones), chord, decay, damping, mix.
class Resonator final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

    // [any thread] The string's smoothed period in samples (0 before the first run after a reset).
    float period(std::size_t string) const noexcept { return periods_[string]; }

private:
    std::array<Line, 5> lines_;
    std::uint64_t write_ = 0;
    float sample_rate_ = 48000.0f;
    std::array<float, 5> damping_{};
    std::array<float, 5> periods_{};
    float dc_ = 0.0f;
};

}  // namespace dsp::nimb::fx
