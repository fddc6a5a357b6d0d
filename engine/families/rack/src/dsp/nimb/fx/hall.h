// The rack's hall: the mixing effects' Freeverb-style reverb on a copy of the first 64 frames, its room
// settings taken through whole-parameter updates only and its mix per block. Depends on the unit interface,
// dsp::builtin::Reverb and dsp::ParamBuf.
#pragma once

#include <array>

#include "dsp/builtin/reverb.h"
#include "dsp/nimb/fx/unit.h"
#include "dsp/param_buf.h"

namespace dsp::nimb::fx {

// Slice: size, damping, predelay_ms, low_cut, width, mix.
class Hall final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override { reverb_.reset(); }
    void configure(std::span<const float> v) override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    builtin::Reverb reverb_;
    ParamBuf params_;
    std::array<float, 5> applied_{};
    std::array<float, kMaxRun> wet_left_{};
    std::array<float, kMaxRun> wet_right_{};
};

}  // namespace dsp::nimb::fx
