// One WaveNet layer array run for one sample. Depends on the standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toskel::nam {

struct WaveNetArray;
struct WaveNetLayer;

// What an array run reads and writes besides the weights.
struct ArrayStep {
    const float* w = nullptr;  // the weight arena
    float* rings = nullptr;    // every layer's ring
    std::uint64_t t = 0;       // the sample counter
    float x = 0.0f;            // the network's input sample (every layer's input mixer takes it)
    const float* in = nullptr;  // the array's input, n values
    std::size_t n = 0;
    float* head_sum = nullptr;  // C values, holding the sum the array starts from
    float* out = nullptr;       // C values: the array's output (its last layer's residual)
    float* scratch = nullptr;   // 2 x gate width floats, for the general path
};

// Rechannels the input into the first layer's ring slot for t, then runs every layer: the dilated convolution,
// the activation, the head sum and the 1x1 mix into the next layer's ring slot (the last layer's into out).
// [audio thread]
using ArrayFn = void (*)(const WaveNetArray& array, const WaveNetLayer* layers, const ArrayStep& step) noexcept;

// An unrolled version for the common channel counts (built for AVX-512 too, and chosen when the processor has
// it), the general loops otherwise.  [any thread]
ArrayFn pick_array(std::size_t channels, bool gated) noexcept;

// Whether pick_array may choose the AVX-512 versions (true unless switched off, as tests do to check the
// baseline ones on any machine).  [main thread]
void allow_avx512(bool allowed) noexcept;

// The AVX-512 unrolled version, or null for another channel count. Call only on a processor with AVX-512 (F,
// VL, BW and DQ).  [any thread]
ArrayFn pick_array_avx512(std::size_t channels, bool gated) noexcept;

}  // namespace toskel::nam
