// Reading a circular delay line between samples: linear (in two operand orders) or Catmull-Rom cubic, the
// position taken either forwards from a float or behind the write index. Depends on the standard library.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace dsp {

// The readers below are always inlined: the floating-point contraction setting of the file that calls one then
// applies to its arithmetic, never that of another file whose out-of-line copy the linker happened to keep.

// How the samples around the fraction f are combined. Each user's sound depends on the exact operand order, so
// the forms are kept apart rather than merged into one. The two weighted sums are the same sum written in the
// two orders: where multiplies and adds are fused, which of the two products is fused follows the order, and the
// results differ in the last bit.
enum class Blend {
    lerp,        // a + f (b - a)
    weights,     // (1 - f) a + f b
    weights_ba,  // f b + (1 - f) a
    cubic,       // Catmull-Rom through the samples before a, a, b and after b; at f = 0 exactly a
};

// How an index past either end comes back into the line.
enum class Wrap {
    modulo,  // any length
    mask,    // a power-of-two length: i & (size - 1)
};

namespace delay_read_detail {

template <Wrap W>
[[gnu::always_inline]] inline std::size_t wrap(std::size_t i, std::size_t n) noexcept {
    if constexpr (W == Wrap::mask) {
        return i & (n - 1);
    } else {
        return i % n;
    }
}

template <Blend B>
[[gnu::always_inline]] inline float blend(float a, float b, float f) noexcept {
    if constexpr (B == Blend::lerp) {
        return a + f * (b - a);
    } else if constexpr (B == Blend::weights) {
        return (1.0f - f) * a + f * b;
    } else {
        static_assert(B == Blend::weights_ba, "the cubic form reads four samples");
        return f * b + (1.0f - f) * a;
    }
}

}  // namespace delay_read_detail

// [any thread] The line's value at position pos (0 <= pos; wrapped round the line), between sample floor(pos)
// and the next. The cubic form also reads the samples either side and wants a power-of-two line (Wrap::mask).
template <Blend B = Blend::lerp, Wrap W = Wrap::modulo>
[[gnu::always_inline]] inline float read_at(std::span<const float> line, float pos) noexcept {
    using delay_read_detail::wrap;
    const std::size_t n = line.size();
    const float whole = std::floor(pos);
    const float f = pos - whole;
    const std::size_t i = std::size_t(whole);
    if constexpr (B == Blend::cubic) {
        static_assert(W == Wrap::mask, "the sample before index 0 is found by masking");
        const float p0 = line[wrap<W>(i - 1, n)];
        const float p1 = line[wrap<W>(i, n)];
        const float p2 = line[wrap<W>(i + 1, n)];
        const float p3 = line[wrap<W>(i + 2, n)];
        return p1 + 0.5f * f *
                        ((p2 - p0) +
                         f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + f * (3.0f * (p1 - p2) + p3 - p0)));
    } else {
        return delay_read_detail::blend<B>(line[wrap<W>(i, n)], line[wrap<W>(i + 1, n)], f);
    }
}

// [any thread] The line's value d samples behind write index w (w below the size, d within [0, size)), read at
// the position float(w + size) - d, counted forwards from one line length back.
template <Blend B = Blend::lerp, Wrap W = Wrap::modulo>
[[gnu::always_inline]] inline float read_from(std::span<const float> line, std::size_t w, float d) noexcept {
    return read_at<B, W>(line, float(w + line.size()) - d);
}

// [any thread] The line's value d samples behind write index w (d within [0, size - 1]), interpolated between
// the samples floor(d) and floor(d) + 1 behind w. The whole and fractional parts of d are taken apart first, so
// long lines keep the fraction's precision.
template <Blend B = Blend::lerp>
[[gnu::always_inline]] inline float read_behind(std::span<const float> line, std::size_t w, float d) noexcept {
    static_assert(B != Blend::cubic, "read_at holds the cubic form");
    const std::size_t n = line.size();
    const float whole = std::floor(d);
    const float f = d - whole;
    // w + n - floor(d) lies in [w + 1, w + n], below 2n: one subtraction wraps it (a division costs tens of
    // cycles a read).
    std::size_t at = w + n - std::size_t(whole);
    at = at >= n ? at - n : at;
    const std::size_t before = at == 0 ? n - 1 : at - 1;
    return delay_read_detail::blend<B>(line[at], line[before], f);
}

}  // namespace dsp
