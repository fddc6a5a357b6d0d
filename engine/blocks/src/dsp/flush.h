// Denormal guards for recursive states and delay-line writes. Depends on dsp::Biquad.
#pragma once

#include <cmath>

#include "dsp/biquad.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace dsp {

// [any thread] v, or 0 when its magnitude is below 1e-20.
inline float flushed(float v) noexcept { return std::abs(v) < 1e-20f ? 0.0f : v; }

// [audio thread] Zeroes a section's states once both have decayed below 1e-20.
inline void settle(Biquad& b) noexcept {
    if (std::abs(b.s1) < 1e-20f && std::abs(b.s2) < 1e-20f) b.clear();
}
inline void settle(PreciseBiquad& b) noexcept {
    if (!b.is_wide) {
        settle(b.single);
    } else if (std::abs(b.s1) < 1e-20 && std::abs(b.s2) < 1e-20) {
        b.s1 = b.s2 = 0.0;
    }
}

// [audio thread] Flush-to-zero and denormals-are-zero while it lives, for a processor that must not depend on
// the caller's floating-point mode; the previous mode comes back when it ends.
class FlushToZero {
public:
#if defined(__SSE__) || defined(__x86_64__)
    FlushToZero() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~FlushToZero() { _mm_setcsr(saved_); }

private:
    unsigned saved_;

public:
#else
    FlushToZero() noexcept {}
#endif
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;
};

}  // namespace dsp
