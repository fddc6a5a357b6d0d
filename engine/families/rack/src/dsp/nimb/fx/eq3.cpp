/*
 * Passes each channel in place through three biquads in series. run redesigns both channels'
 * sections when one of the seven slice values differs from those last used, and keeps the filter
 * state apart per channel.
 */
#include "dsp/nimb/fx/eq3.h"

#include <algorithm>
#include <limits>

namespace dsp::nimb::fx {

void Eq3::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    // NaN never compares equal, so the first run after prepare designs the sections for the new
    // sample rate.
    designed_.fill(std::numeric_limits<float>::quiet_NaN());
}

void Eq3::reset() noexcept {
    for (auto& ch : sections_)
        for (auto& s : ch) s.clear();
}

void Eq3::run(std::span<const float> v, std::span<float> left, std::span<float> right, const UnitCtx&) noexcept {
    if (!std::equal(designed_.begin(), designed_.end(), v.begin())) {
        std::copy_n(v.begin(), 7, designed_.begin());
        for (auto& ch : sections_) {
            ch[0].set(FilterKind::low_shelf, sample_rate_, v[0], 0.707f, v[1]);
            ch[1].set(FilterKind::peaking, sample_rate_, v[2], v[4], v[3]);
            ch[2].set(FilterKind::high_shelf, sample_rate_, v[5], 0.707f, v[6]);
        }
    }
    std::span<float> chans[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        auto& s = sections_[c];
        for (std::size_t i = 0; i < left.size(); ++i) chans[c][i] = s[2].process(s[1].process(s[0].process(chans[c][i])));
    }
}

}  // namespace dsp::nimb::fx
