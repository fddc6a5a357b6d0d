// The minimum-phase impulse response of a cabinet curve, by the folded real cepstrum. Depends on cab/curve and
// dsp/fft.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace toskel::cab {

// Taps for a cabinet at `rate`: round(rate x 0.021333333) for guitar, round(rate x 0.042666666) for bass
// (1024 or 2048 at 48000 Hz), at least 64.
std::size_t cab_len(bool bass, float rate) noexcept;

// [main thread] Exactly `len` taps at `rate` whose magnitude follows the curve (levels clamped to [-80, 30]
// dB; a band that is not a number reads as 0 dB, infinite ones as their side's limit) with the least delay such a response can have; the last len / 4 taps fade out with a raised cosine.
// FFT size max(8192, the power of two at or above 8 x len). Allocates and plans its transforms on every call.
std::vector<float> min_phase(std::span<const float> curve, std::size_t len, float rate);

}  // namespace toskel::cab
