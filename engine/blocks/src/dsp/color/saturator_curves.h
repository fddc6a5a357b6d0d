// The saturator's nine waveshaping curves and the make-up gain that goes with a curve and a drive. Pure
// functions in 32-bit floats; the saturator plug-in and the synthesizer rack's distortion unit share them.
// Depends on nothing.
#pragma once

#include <cstdint>

namespace dsp::color::saturator {

// The curve numbers; any number above transistor selects transistor.
enum Curve : std::uint8_t {
    soft = 0,
    warm = 1,
    hard_clip = 2,
    fuzz = 3,
    tube_preamp = 4,
    console = 5,
    tape = 6,
    pentode = 7,
    transistor = 8,
};

// [any thread] The curve's value at x. Every curve passes through 0; all but fuzz with slope 1.
float shape(std::uint8_t curve, float x) noexcept;

// [any thread] The make-up gain for the wet signal. Without auto gain 1 / sqrt(drive); with it, the gain that
// brings two test sines (0.25 and 0.1 peak, driven and shaped, DC removed) back to their undriven RMS,
// as the geometric mean of the two, within [0.05, 4]. 128 curve evaluations: never call it per sample.
float comp(std::uint8_t curve, bool auto_gain, float drive) noexcept;

}  // namespace dsp::color::saturator
