// tanh over arrays of floats, eight lanes at a time, giving for every float exactly what the C library's tanhf
// gives on this platform (the same steps, each lane taking every branch and keeping its own), at a fraction
// of the cost of one call per value. Depends on nothing.
#pragma once

#include <cstddef>

namespace toskel::amp {

// out[i] = tanhf(in[i]) for i < n, bit for bit; in and out may be the same array.  [any thread]
void tanh_lanes(const float* in, float* out, std::size_t n) noexcept;

}  // namespace toskel::amp
