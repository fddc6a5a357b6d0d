#include "dsp/color/oversampler.h"

#include <algorithm>

namespace dsp::color {
namespace {

// The six sections of a 12th-order Butterworth low-pass, 1 / (2 sin((2k - 1) pi / 24)) for k = 1..6.
constexpr float kButterworthQ[Oversampler::kSections] = {3.8306487f, 1.3065629f, 0.8213397f,
                                                         0.63023615f, 0.5411961f, 0.5043145f};

// Added to every filter input: keeps the recursive states out of denormal numbers after the signal stops.
constexpr float kDenormalGuard = 1e-20f;

}  // namespace

void Oversampler::set(std::size_t factor, float base_rate) noexcept {
    const std::size_t f = std::clamp<std::size_t>(factor, 1, 4);
    if (f == factor_ && base_rate == base_rate_) return;
    factor_ = f;
    base_rate_ = base_rate;
    const float rate = base_rate * float(f);
    const float cutoff = std::min(0.45f * base_rate, 22000.0f);
    for (std::size_t i = 0; i < kSections; ++i) {
        up_[i].set(dsp::FilterKind::low_pass, rate, cutoff, kButterworthQ[i], 0.0f);
        up_[i].clear();
        down_[i] = up_[i];
    }
}

float Oversampler::up(float x, bool zero) noexcept {
    if (factor_ < 2) return x;
    float y = (zero ? 0.0f : x * float(factor_)) + kDenormalGuard;
    for (dsp::Biquad& section : up_) y = section.process(y);
    return y;
}

float Oversampler::down(float x) noexcept {
    if (factor_ < 2) return x;
    float y = x + kDenormalGuard;
    for (dsp::Biquad& section : down_) y = section.process(y);
    return y;
}

void Oversampler::clear() noexcept {
    for (dsp::Biquad& section : up_) section.clear();
    for (dsp::Biquad& section : down_) section.clear();
}

}  // namespace dsp::color