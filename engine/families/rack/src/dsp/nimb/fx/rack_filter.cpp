/*
 * Fills the voice filter's settings afresh from the four slice values on every call, the type
 * picking its mode from a table, then filters both channels.
 */
#include "dsp/nimb/fx/rack_filter.h"

#include <array>

namespace dsp::nimb::fx {

void RackFilter::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                     const UnitCtx&) noexcept {
    static constexpr std::array<unsigned, 4> kModes = {filter::kLp12, filter::kHp12, filter::kBp, filter::kNotch};
    filter::Settings s;
    s.mode = kModes[choice(v[0], 3)];
    s.cutoff = v[1];
    s.resonance = v[2];
    s.mix = v[3];
    filter_.process(s, left.data(), right.data(), left.size());
}

}  // namespace dsp::nimb::fx
