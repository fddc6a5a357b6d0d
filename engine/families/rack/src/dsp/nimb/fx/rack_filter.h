// The rack's filter: the synthesizer's multimode voice filter once on the mix, as low-pass, high-pass,
// band-pass or notch. Depends on the unit interface and the voice filter.
#pragma once

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

// Slice: type (0 lp, 1 hp, 2 bp, 3 notch), cutoff in Hz, resonance, mix.
class RackFilter final : public Unit {
public:
    void prepare(float sample_rate) override { filter_.prepare(sample_rate); }
    void reset() noexcept override { filter_.reset(); }
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    filter::Filter filter_;
};

}  // namespace dsp::nimb::fx
