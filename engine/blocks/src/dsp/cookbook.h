// Audio-EQ-cookbook sections (designed in doubles, stored in floats: near 0 Hz, cos(w0) in floats would lose
// the poles' positions) with the bandwidth term given directly as
// alpha = sin(w0) / divisor, for the effects whose designs fix that term (and A) rather than a Q.
// Depends on dsp/biquad.
#pragma once

#include "dsp/biquad.h"

namespace dsp::cookbook {

// [any thread] Writes the five coefficients of `section` and leaves its states alone. freq is taken into
// [10, 0.49 * rate] Hz, and held where the design would not fit 32 bits as Biquad::set holds it; w0 = 2 pi freq
// / rate. `a` is the cookbook's A (10^(gain dB / 40)), read by the
// peaking and shelf kinds; shelves use the term 2 sqrt(A) alpha. band_pass has 0 dB at its peak.
void design(Biquad& section, FilterKind kind, float rate, float freq, float divisor, float a = 1.0f) noexcept;

// [any thread] The same design in 64 bits at exactly the corner asked for (clamped, never held), for a
// PreciseBiquad.
Coefficients exact(FilterKind kind, float rate, float freq, float divisor, float a = 1.0f) noexcept;

}  // namespace dsp::cookbook
