// Reading a circular delay line between samples. Depends on the standard library.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace dsp {

// [any thread] The line's value d samples behind write index w (d within [1, size - 1]), linearly
// interpolated. The whole and fractional parts of d are taken apart first, so long lines keep the fraction's
// precision.
inline float read_behind(std::span<const float> line, std::size_t w, float d) noexcept {
    const std::size_t n = line.size();
    const float whole = std::floor(d);
    const float f = d - whole;
    const std::size_t at = (w + n - std::size_t(whole)) % n;
    const std::size_t before = at == 0 ? n - 1 : at - 1;
    return line[at] + f * (line[before] - line[at]);
}

}  // namespace dsp
