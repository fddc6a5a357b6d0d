/*
 * Maps a wave number, a shape knob and a modulation amount to the levels and pulse width that the
 * inline oscillator in the header plays, with no state of its own.
 */
#include "dsp/sorva/osc.h"

#include <algorithm>
#include <cmath>

namespace dsp::sorva::osc {

WaveMix shape_of(int wave, float shape, float m) noexcept {
    WaveMix mix;
    switch (wave) {
        case 0: mix.tri = 1.0f; break;
        case 1: mix.tri = mix.saw = 0.5f; break;
        case 2: mix.saw = 1.0f; break;
        case 3:
        case 4:
        case 5: {
            const float base = wave == 3 ? 0.5f : (wave == 4 ? 0.3f : 0.12f);
            mix.pulse = 1.0f;
            // Narrow pulse at shape 0 gives 0.12 - 0.38, which is clamped to 0.03.
            mix.width = std::clamp(m + (shape - 0.5f) * 0.76f + base, 0.03f, 0.97f);
            break;
        }
        default: {
            const float v = std::clamp(shape + m, 0.0f, 1.0f);
            if (v < 0.33333334f) {
                mix.tri = 1.0f - 3.0f * v;
                mix.saw = 3.0f * v;
            } else if (v < 0.6666667f) {
                mix.saw = 1.0f - 3.0f * (v - 0.33333334f);
                mix.pulse = 3.0f * (v - 0.33333334f);
            } else {
                mix.pulse = 1.0f;
                // The width goes from 0.5 at two thirds to 0.06 at v = 1.
                mix.width = 0.5f - 3.0f * 0.44f * (v - 0.6666667f);
            }
            break;
        }
    }
    return mix;
}

}  // namespace dsp::sorva::osc
