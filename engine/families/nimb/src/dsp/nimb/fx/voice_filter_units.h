// The two rack units built on the synthesizer's voice filter, which lives with the voice and so above the rack:
// the rack filter (the multimode filter once on the mix) and the envelope-following auto-wah. Depends on the
// rack-unit interface and the voice filter.
#pragma once

#include <span>

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: type (0 lp, 1 hp, 2 bp, 3 notch), cutoff Hz, resonance, mix.
class RackFilter final : public Unit {
public:
    void prepare(float sample_rate) override { filter_.prepare(sample_rate); }
    void reset() noexcept override { filter_.reset(); }
    void run(std::span<const float> values, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    filter::Filter filter_;
};

// Slice: rest frequency Hz, range in octaves, sensitivity, resonance, direction (above 0.5 down), type (above
// 0.5 low-pass, else band-pass), fall-back time ms, mix. Meters: present cutoff, envelope.
class Wah final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void run(std::span<const float> values, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;
    void meters(std::span<float, 8> out) const noexcept override;

private:
    filter::Filter filter_;
    float sample_rate_ = 48000.0f;
    float envelope_ = 0.0f;
    float cutoff_ = 0.0f;
};

}  // namespace dsp::nimb::fx
