// How long recursive filters ring on after their input stops: the time for their poles to take the sound they
// hold down to -90 dB. Each filter family designs its sections and hands them here, so that a tail follows the
// coefficients the processor runs. Depends on dsp::Biquad.
#pragma once

#include <complex>
#include <cstddef>

#include "dsp/biquad.h"

namespace dsp::ring {

// -90 dB as an amplitude ratio: the level a ring is counted down to.
constexpr double kSilent = 3.16e-5;

// [any thread] The largest pole radius of 1 + a1 z^-1 + a2 z^-2 (of 1 + a1 z^-1 when a2 is 0).
double pole_radius(double a1, double a2) noexcept;

// [any thread] Seconds for a mode of pole radius `radius` (per sample) to fall from amplitude `from` to -90 dB:
// ln(from / kSilent) / -ln(radius) / rate. None from at most -90 dB; infinity for a radius of 1 or more.
double seconds(double radius, double from, double rate) noexcept;

// [any thread] The magnitude of a section's response at a real z: what it passes of a sequence that decays (or
// grows) by z a sample, such as an envelope letting go.
double gain_at(const Coefficients& b, double z) noexcept;
inline double gain_at(const Biquad& b, double z) noexcept { return gain_at(b.coefficients(), z); }
// [any thread] The same at a complex z (a frequency and a rate of growth at once: z = e^((sigma + i w) / rate)).
double gain_at(const Coefficients& b, std::complex<double> z) noexcept;

// Sections in series, each added as it is designed, with the gains around them. A section's ringing part is
// its response less its direct path (the input's own sample); what it holds when the input stops is at most
// twice that part's peak (a full-scale wave at its resonance builds up 4/pi of a sine's level, rounded up; the
// peak of an overdamped section lies between its real poles' corners), and it decays at its largest pole radius,
// after growing as n r^n for as long as a second pole lies close to it. The cascade rings for the sum of its sections' rings, and the slowest
// mode rings on through every other gain of the chain (the other sections' peaks and the plain gains), counted
// on top.
class Cascade {
public:
    explicit Cascade(double rate) noexcept : rate_(rate) {}

    // [any thread] A section b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2 z^-2 (a first-order one with b2 and
    // a2 zero).
    void section(double b0, double b1, double b2, double a0, double a1, double a2) noexcept;
    // [any thread] A section as it runs.
    void biquad(const Coefficients& b) noexcept { section(b.b0, b.b1, b.b2, 1.0, b.a1, b.a2); }
    void biquad(const Biquad& b) noexcept { biquad(b.coefficients()); }
    void biquad(const PreciseBiquad& b) noexcept { biquad(b.coefficients()); }
    // [any thread] The topology-preserving state-variable section of warped frequency g = tan(pi f / rate) and
    // damping k, whose output is m0 x + m1 band-pass + m2 low-pass.
    void svf(double g, double k, double m0, double m1, double m2) noexcept;
    // [any thread] The topology-preserving one-pole section of warped frequency g whose output is
    // m0 high-pass + m2 low-pass.
    void one_pole(double g, double m0, double m2) noexcept;
    // [any thread] A memory that decays by `radius` a sample from `held` (full scale for 1) when the input stops.
    void decay(double radius, double held) noexcept;
    // [any thread] A plain gain (its magnitude) anywhere in the chain.
    void gain(double g) noexcept;
    // [any thread] A fixed time added on (a delay line's length, a window), in seconds.
    void add_seconds(double s) noexcept { extra_ += s; }
    // [any thread] Another cascade in series with this one (its rate may differ: a stage that runs oversampled).
    void chain(const Cascade& other) noexcept;

    // [any thread] The chain's ring in seconds; infinity when a section does not decay.
    double seconds() const noexcept;

private:
    // A mode of pole radius `radius` holding `ringing`; a second pole `apart` from it, of radius 1 - `rise`, lets
    // it grow for a while first (rise 0 for a lone pole).
    void mode(double radius, double ringing, double peak, double rise, double apart) noexcept;

    double rate_;
    double samples_ = 0.0;  // the sum of the sections' rings
    double slowest_ = 0.0;  // the largest pole radius of a section that rings
    double slowest_peak_ = 1.0;  // that section's own peak, at least 1
    double gain_ = 1.0;     // the gains of the chain, every section's peak counted at least 1
    double extra_ = 0.0;
    bool endless_ = false;
};

}  // namespace dsp::ring
