// Normalised positions of the flagship synthesizer's parameters: the curve record of each row and the mapping
// between a value and its position 0..1, in which modulation and smoothing work. Depends on the row table.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dsp::nimb {

namespace voice {

enum Curve : std::uint8_t { kLinear = 0, kExponential = 1, kCubic = 2 };

// How a row maps 0..1 onto its range: exponential for "Hz" and "s" rows with a positive minimum, cubic for "ms"
// rows, linear for the rest.
struct Meta {
    float min;
    float max;
    std::uint8_t curve;
};

// [any thread] The 495 curve records in row order, built once on first use; never changes afterwards.
std::span<const Meta> meta();

// [any thread] The value at normalised position n through a curve record; n must already lie in 0..1.
inline float from_norm(const Meta& m, float n) noexcept {
    switch (m.curve) {
        case kExponential: return m.min * std::pow(m.max / m.min, n);
        case kCubic: return m.min + n * n * n * (m.max - m.min);
        default: return m.min + n * (m.max - m.min);
    }
}

}  // namespace voice

// [any thread] The normalised position 0..1 of a value of the row, clamped. row < kNumRows.
float to_norm(std::size_t row, float x) noexcept;

// [any thread] The row's value at normalised position n (callers clamp n to 0..1). row < kNumRows.
float from_norm(std::size_t row, float n) noexcept;

}  // namespace dsp::nimb
