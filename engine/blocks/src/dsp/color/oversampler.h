// 1x to 4x oversampling of one channel: a 12th-order Butterworth low-pass (six biquad sections) on the way up
// and another on the way down. Depends on dsp/biquad.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/biquad.h"

namespace dsp::color {

class Oversampler {
public:
    static constexpr std::size_t kSections = 6;
    using Chain = std::array<dsp::Biquad, kSections>;

    // A new oversampler is unset: factor 0, every section the identity, so up and down pass samples through.
    Oversampler() = default;

    // [main or audio thread] factor is clamped to 1..4 (0 counts as 1). When the clamped factor and the rate
    // both equal the stored ones nothing happens, so calling it every block is cheap; otherwise both chains
    // are redesigned at base_rate * factor with the cutoff min(0.45 * base_rate, 22000) Hz and all twelve
    // sections' states are zeroed. Never allocates.
    void set(std::size_t factor, float base_rate) noexcept;

    // [audio thread] One sample at the oversampled rate out of the interpolation filter. To oversample a base
    // sample x by N call up(x, false) once, then up(x, true) N - 1 times (zero stuffing, with the gain of N
    // on the real sample), and process the N results. With a factor below 2 it returns x unchanged.
    float up(float x, bool zero) noexcept;
    // The second argument is a bool on purpose: a sub-step index or a swapped (step, sample) pair must not
    // convert silently. Write up(x, step != 0).
    template <class T>
    float up(float x, T zero) = delete;

    // [audio thread] One oversampled sample through the decimation filter. Feed all N processed samples of a
    // base sample and keep one result (the last, or the one of a chosen sub-step). With a factor below 2 it
    // returns x unchanged.
    float down(float x) noexcept;

    // [audio thread] Zeroes the states of all twelve sections; coefficients stay.
    void clear() noexcept;

    // [any thread] The factor in force (0 before the first set) and the rate before oversampling.
    std::size_t factor() const noexcept { return factor_; }
    float base_rate() const noexcept { return base_rate_; }

    // [any thread] The two chains, in processing order (highest q first).
    const Chain& up_chain() const noexcept { return up_; }
    const Chain& down_chain() const noexcept { return down_; }

private:
    std::size_t factor_ = 0;
    Chain up_{};
    Chain down_{};
    float base_rate_ = 0.0f;
};

}  // namespace dsp::color