// The rack's compressor unit: the mixing compressor on a copy of the first 64 frames (its settings arrive
// through whole-parameter updates only), or the three-band compressor in multiband mode. Depends on the
// unit interface, dsp::builtin::Compressor and dsp::ParamBuf.
#pragma once

#include <array>

#include "dsp/builtin/compressor.h"
#include "dsp/nimb/fx/ott.h"
#include "dsp/param_buf.h"

namespace dsp::nimb::fx {

// Slice: mode, amount, threshold_db, ratio, attack_ms, release_ms, makeup_db, mix.
class Comp final : public Unit {
public:
    void prepare(float sample_rate) override;
    void reset() noexcept override;
    void configure(std::span<const float> v) override;
    void run(std::span<const float> v, std::span<float> left, std::span<float> right,
             const UnitCtx& uc) noexcept override;

private:
    builtin::Compressor comp_;
    Ott ott_;
    ParamBuf params_;
    std::array<float, 5> applied_{};
    std::array<float, kMaxRun> wet_left_{};
    std::array<float, kMaxRun> wet_right_{};
};

}  // namespace dsp::nimb::fx
