// How long a feedback loop and the filters in it ring after their input stops: the answers the processors'
// tail functions are made of. Depends on dsp::Biquad and the filters' ring times (dsp/ring.h).
#pragma once

#include <span>

#include "dsp/biquad.h"
#include "dsp/ring.h"

namespace dsp::loop_tail {

// -90 dB as an amplitude ratio: the level a tail is counted down to, the same as the filters'.
using ring::kSilent;

// [any thread] The time a loop of `loop_s` seconds whose gain per pass is at most |gain| takes to fall from
// its peak to -90 dB below full scale, counted from the end of the input: the loop's content peaks at
// `start` / (1 - |gain|) (`start` is the output's gain on one pass of full-scale input), each pass keeps |gain|
// of it, and a last pass plays it out. Infinity where |gain| >= 1 (or it is not a number).
double repeats(double loop_s, double gain, double start = 1.0) noexcept;

// [any thread] The time a loop takes to fall from its peak to -90 dB below full scale, counted from the end of
// the input, where one trip round it is `line_samples` of delay line and `passes` passes through the sections
// in series, each pass times |gain|. A trip takes longer than its line by the sections' group delay, which at
// a short line is most of it: at each frequency the repeats lose the trip's gain over the trip's time there,
// and the slowest frequency sets the decay (a pole of the loop near the unit circle decays by ln g / (line +
// group delay) a sample). The content peaks at `start` / (1 - the largest gain of a trip), and a last trip
// plays it out. Infinity where a trip keeps or gains level at some frequency. `stretched` sections run on every
// `stretch`-th sample (z^-1 standing for `stretch` samples of delay): at a frequency they give what they give at
// `stretch` times it, and delay `stretch` times as long.
double filtered_repeats(std::span<const Coefficients> sections, unsigned passes, double line_samples, double gain,
                        double sample_rate, double start = 1.0, std::span<const Coefficients> stretched = {},
                        unsigned stretch = 1) noexcept;

// [any thread] Samples for the impulse response of `count` equal poles of this radius in a row (a chain of
// all-pass or low-pass stages) to fall from `from` to -90 dB: n^(count - 1) r^n / (count - 1)! bounds its
// envelope. Infinity for a radius of 1 or more.
double poles_ring_samples(double radius, unsigned count, double from = 1.0) noexcept;

// [any thread] The largest gain of the section over frequency, found exactly: its gain squared is a ratio of
// quadratics in cos w, whose extremes are the roots of one quadratic. Infinity for a section with a pole on
// the unit circle.
double peak_gain(const Coefficients& section) noexcept;

// [any thread] Seconds for the section's impulse response to fall from `from` to -90 dB below full scale: its
// poles' radius per sample (a double pole, as a critically damped section has, decays with an extra factor of
// n, counted in). 0 for a section without feedback.
double ring_seconds(const Coefficients& section, double sample_rate, double from = 1.0) noexcept;
inline double ring_seconds(const Biquad& section, double sample_rate, double from = 1.0) noexcept {
    return ring_seconds(section.coefficients(), sample_rate, from);
}
inline double ring_seconds(const PreciseBiquad& section, double sample_rate, double from = 1.0) noexcept {
    return ring_seconds(section.coefficients(), sample_rate, from);
}

// [any thread] The gain of the section for a signal growing or decaying as e^(sigma t) (sigma per second),
// such as a slow mode held in a loop that the section filters on its way out: |H(e^(sigma / rate))|.
double gain_at_growth(const Coefficients& section, double sample_rate, double sigma) noexcept;
inline double gain_at_growth(const Biquad& section, double sample_rate, double sigma) noexcept {
    return gain_at_growth(section.coefficients(), sample_rate, sigma);
}

}  // namespace dsp::loop_tail
