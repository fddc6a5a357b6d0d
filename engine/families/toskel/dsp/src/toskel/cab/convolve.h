// Offline convolution of a whole signal with an impulse response (FFT overlap-add). Depends on dsp/fft.
#pragma once

#include <span>
#include <vector>

namespace toskel::cab {

// [main thread] The first x.size() samples of the linear convolution of x with h, in 32-bit complex FFTs of
// size 2B, B = max(4096, the power of two at or above 2 x h.size()). An empty h returns a copy of x; an empty
// x returns an empty list. Allocates and plans on every call.
std::vector<float> convolve(std::span<const float> x, std::span<const float> h);

}  // namespace toskel::cab
