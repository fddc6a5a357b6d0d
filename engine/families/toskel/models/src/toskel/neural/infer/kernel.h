// The polyphase Kaiser-windowed sinc table of the sample-rate bridge. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <vector>

namespace toskel::neural::infer {

struct Kernel {
    static constexpr std::size_t kPhases = 256;  // the table holds kPhases + 1 so phase p + 1 always exists
    // Conversion ratios above this count as this: far beyond any pair of rates the player accepts, and it
    // bounds the table for a nonsensical ratio.
    static constexpr double kMaxRatio = 64.0;

    // [main thread] The table for converting at `ratio` input samples per output sample: e = max(ratio, 1)
    // (NaN counts as 1), F = ceil(16 e) taps either side, cutoff at the input Nyquist frequency over e, Kaiser
    // beta 9, every phase normalised to unit sum.
    explicit Kernel(double ratio);

    // [any thread] F for a ratio, without building the table.
    static std::size_t half_for(double ratio) noexcept;

    std::vector<float> taps;  // (kPhases + 1) x 2F, phase-major
    std::size_t half = 0;     // F
};

// [any thread] The modified Bessel function I0 by its power series, stopped at the first term not above
// 1e-12 times the running sum.
double bessel_i0(double z) noexcept;

}  // namespace toskel::neural::infer
