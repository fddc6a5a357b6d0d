/*
 * Processes a stereo block in place with one of two compressors, chosen per block by v[0]. The
 * single-band one gets its settings through configure, which forwards them only when one has
 * changed, and works on a copy that run blends back. The multiband one takes its values straight
 * from the slice on each run.
 */
#include "dsp/nimb/fx/comp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp::nimb::fx {

void Comp::prepare(float sample_rate) {
    comp_.prepare(kMaxRun, sample_rate);
    ott_.set(sample_rate);
    // NaN equals nothing, so the first configure after prepare cannot return early and the
    // settings reach the newly prepared compressor.
    applied_.fill(std::numeric_limits<float>::quiet_NaN());
}

void Comp::reset() noexcept {
    comp_.reset();
    ott_.clear();
}

void Comp::configure(std::span<const float> v) {
    if (std::equal(applied_.begin(), applied_.end(), v.begin() + 2)) return;
    std::copy_n(v.begin() + 2, 5, applied_.begin());
    params_.fill({{"threshold_db", v[2]},
                  {"ratio", v[3]},
                  {"attack_ms", v[4]},
                  {"release_ms", v[5]},
                  {"makeup_db", v[6]},
                  {"knee_db", 6.0},
                  {"mix", 1.0}});
    comp_.set_params(params_.map());
}

void Comp::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx& uc) noexcept {
    const float mix = v[7];
    if (v[0] >= 0.5f) {
        ott_.process(left, right, v[1], v[4], v[5], std::pow(10.0f, v[6] / 20.0f), mix);
        return;
    }
    // The compressor's scratch is fixed at one 64-frame run, so a longer block is processed only up to it.
    const std::size_t n = std::min(left.size(), kMaxRun);
    std::copy_n(left.begin(), n, wet_left_.begin());
    std::copy_n(right.begin(), n, wet_right_.begin());
    comp_.process(std::span(wet_left_).first(n), std::span(wet_right_).first(n), uc.ctx);
    // The compressor's own mix is held at 1, so this is its only blend: dry 0.8, wet 0.4 and mix
    // 0.25 give 0.7.
    for (std::size_t i = 0; i < n; ++i) {
        left[i] += mix * (wet_left_[i] - left[i]);
        right[i] += mix * (wet_right_[i] - right[i]);
    }
}

}  // namespace dsp::nimb::fx
