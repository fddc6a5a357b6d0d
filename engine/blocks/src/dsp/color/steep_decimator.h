// A steep low-pass for bringing an oversampled signal back to its base rate: an 18th-order Chebyshev type II
// (inverse Chebyshev) design, flat in the passband, at least 70 dB down from the base rate's Nyquist frequency
// (or 24 kHz, whichever is lower), so nothing that the decimation would fold back survives above it. It is
// within 0.1 dB up to 19 kHz at 44.1 kHz and 20.6 kHz at 48 kHz, and -3 dB at 19.9 and 21.6 kHz, where the
// oversampler's own 12th-order Butterworth has its corner. Nine biquad sections; the design is computed in 64
// bits and stored in 32. Depends on dsp/biquad.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/biquad.h"

namespace dsp::color {

class SteepDecimator {
public:
    static constexpr std::size_t kSections = 9;
    static constexpr double kStopbandDb = 70.0;
    using Chain = std::array<dsp::Biquad, kSections>;

    // A new decimator is unset: every section passes samples through.
    SteepDecimator() = default;

    // [main or audio thread] factor is clamped to 1..4 (0 counts as 1). Designs the chain for the rate
    // base_rate * factor and zeroes its states, unless the factor and rate are those already in force (then
    // nothing happens). With a factor of 1 the chain passes samples through. Never allocates.
    void set(std::size_t factor, float base_rate) noexcept;

    // [audio thread] One sample at the oversampled rate through the chain. Feed all N samples of a base sample
    // and keep one of the N results.
    float process(float x) noexcept;

    // [audio thread] Zeroes every section's state; the coefficients stay.
    void clear() noexcept;

    // [any thread] The stopband's lower edge in Hz at the design in force (0 before the first set, or at
    // factor 1).
    float stop_hz() const noexcept { return stop_hz_; }

private:
    std::size_t factor_ = 0;
    float base_rate_ = 0.0f;
    float stop_hz_ = 0.0f;
    Chain chain_{};
};

}  // namespace dsp::color
