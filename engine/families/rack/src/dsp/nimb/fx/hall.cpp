/*
 * Reverberates a copy of the block and crossfades it with the dry signal. configure hands the room
 * settings on only when one of them has changed. The reverb's own mix stays at 1, so v[5] can
 * change with each block without a parameter update.
 */
#include "dsp/nimb/fx/hall.h"

#include <algorithm>
#include <limits>

namespace dsp::nimb::fx {

void Hall::prepare(float sample_rate) {
    reverb_.prepare(kMaxRun, sample_rate);
    // NaN fails the comparison in configure, so a newly prepared reverb gets its settings on the
    // next call.
    applied_.fill(std::numeric_limits<float>::quiet_NaN());
}

void Hall::configure(std::span<const float> v) {
    if (std::equal(applied_.begin(), applied_.end(), v.begin())) return;
    std::copy_n(v.begin(), 5, applied_.begin());
    params_.fill({{"size", v[0]}, {"damping", v[1]}, {"predelay_ms", v[2]}, {"low_cut", v[3]}, {"width", v[4]},
                  {"mix", 1.0}});
    reverb_.set_params(params_.map());
}

void Hall::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx& uc) noexcept {
    const float mix = v[5];
    const std::size_t n = std::min(left.size(), kMaxRun);
    std::copy_n(left.begin(), n, wet_left_.begin());
    std::copy_n(right.begin(), n, wet_right_.begin());
    reverb_.process(std::span(wet_left_).first(n), std::span(wet_right_).first(n), uc.ctx);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = (1.0f - mix) * left[i] + mix * wet_left_[i];
        right[i] = (1.0f - mix) * right[i] + mix * wet_right_[i];
    }
}

}  // namespace dsp::nimb::fx
