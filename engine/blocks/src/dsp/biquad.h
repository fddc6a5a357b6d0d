// One second-order filter section with the audio-EQ-cookbook designs. Depends on the standard library only.
#pragma once

#include <cstdint>

namespace dsp {

// The kind byte of Biquad::set; every value from 5 up designs the band-pass.
enum class FilterKind : std::uint8_t {
    low_pass = 0,
    high_pass = 1,
    peaking = 2,
    low_shelf = 3,
    high_shelf = 4,
    band_pass = 5,  // constant 0 dB peak
};

// A section's five coefficients divided by a0, in 64 bits: a design before it is stored, or a section's
// coefficients as the ring and tail code reads them.
struct Coefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// [any thread] Whether the denominator 1 + a1 z^-1 + a2 z^-2 keeps its poles in place when its coefficients are
// rounded to 32-bit floats: its values at z = 1 and z = -1 (the squared distances of the poles from those
// points) and 1 - |a2| each stay at least three float steps near 1 (3 x 2^-23, 3 x 2^-24 for a2) from zero,
// so rounding moves them by a quarter at most and never onto or past the unit circle. Corners low against the
// rate (20 Hz at 705.6 kHz) fail it: their poles lie closer to z = 1 than 32 bits can tell apart.
bool fits_32_bits(double a1, double a2) noexcept;

// [any thread] The factor to raise the corner of a design that does not fit 32 bits by, to come within a few
// percent above the lowest corner that does: near 0 Hz 1 + a1 + a2 grows as the corner squared, 1 - |a2| (a high
// q's margin) in proportion. Designs of a corner high against the rate always fit.
double fit_step(const Coefficients& c) noexcept;

// [any thread] design(f) at corner f, or where it does not fit 32 bits at the lowest corner above f (up to top)
// that fits, found in a few rounds; f becomes the corner designed at. For the cookbook's shapes and the like,
// whose poles move away from z = 1 as the corner rises.
template <class Design>
Coefficients held_design(double& f, double top, const Design& design) noexcept {
    Coefficients c = design(f);
    for (int round = 0; round < 8 && !fits_32_bits(c.a1, c.a2) && f < top; ++round) {
        const double raised = f * fit_step(c);
        f = raised < top ? raised : top;
        c = design(f);
    }
    return c;
}

// [any thread] The design of Biquad::set in 64 bits, at exactly the corner asked for (clamped as set clamps it,
// never held).
Coefficients cookbook_design(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept;

// Coefficients already divided by a0, then the two state words of the transposed direct form II. A default
// section passes its input through unchanged. Users may run the step inline; `process` is the same step.
struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;

    // [any thread] Designs the five coefficients and leaves s1, s2 alone, so a redesign while running clears
    // nothing. freq is clamped into [10, 0.49 * sample_rate] Hz (the rate must keep that range non-empty,
    // about 20.4 Hz and up); q is floored at 0.05, a NaN q counting as 0.05; gain_db is read by the peaking
    // and shelf kinds only. A NaN freq counts as 10 Hz and a NaN gain_db as 0 dB. The design is computed in
    // 64 bits and stored in 32. A design that does not fit 32 bits (fits_32_bits: a corner within about
    // 1/10000 of the rate, more for steep shelves) is made at the lowest corner above it that fits, so every
    // section this designs is stable; PreciseBiquad keeps such a corner instead.
    void set(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept;
    void set(FilterKind kind, float sample_rate, float freq, float q, float gain_db) noexcept {
        set(static_cast<std::uint8_t>(kind), sample_rate, freq, q, gain_db);
    }

    // [any thread] Stores a design's coefficients rounded to 32 bits, states untouched.
    void store(const Coefficients& c) noexcept {
        b0 = float(c.b0);
        b1 = float(c.b1);
        b2 = float(c.b2);
        a1 = float(c.a1);
        a2 = float(c.a2);
    }
    // [any thread] The stored coefficients, widened.
    Coefficients coefficients() const noexcept { return {b0, b1, b2, a1, a2}; }

    // [audio thread] One sample through the section.
    float process(float x) noexcept {
        const float y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }

    // [audio thread] Zeroes the state words; the coefficients stay.
    void clear() noexcept {
        s1 = 0.0f;
        s2 = 0.0f;
    }
};

// A Biquad's two state words kept in 64 bits, run on the section's stored 32-bit coefficients: for a large,
// slowly falling level through a corner low against the rate, where 32-bit states would turn the fall into
// rounding noise (of about the level's float step over 1 + a1 + a2).
struct WideStates {
    double s1 = 0.0;
    double s2 = 0.0;

    // [audio thread] One sample through `section` (its own states unused).
    double process(const Biquad& section, double x) noexcept {
        const double y = double(section.b0) * x + s1;
        s1 = s2 + double(section.b1) * x - double(section.a1) * y;
        s2 = double(section.b2) * x - double(section.a2) * y;
        return y;
    }
    void clear() noexcept {
        s1 = 0.0;
        s2 = 0.0;
    }
};

// [any thread] The corner Biquad::set designs at for these arguments: freq clamped, then held where its design
// would not fit 32 bits. Custom designs of the same shape use it to stay stable.
double held_corner(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept;

// A section for corners that may lie low against the rate: low cuts, DC blockers, high-passes inside loops and
// in oversampled stages. While its design fits 32 bits it runs as the Biquad that Biquad::set makes, bit for bit
// (the common rates sound as they always did); where the design does not fit it runs in 64 bits, coefficients
// and states, so the corner stays where it was asked at any rate. A redesign carries the states across.
struct PreciseBiquad {
    Biquad single;            // the section while its design fits 32 bits
    Coefficients wide;        // the 64-bit design, run while `is_wide`
    double s1 = 0.0, s2 = 0.0;  // the 64-bit states
    bool is_wide = false;

    // [any thread] As Biquad::set, without the hold: the exact corner asked for.
    void set(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept {
        assign(cookbook_design(kind, sample_rate, freq, q, gain_db));
    }
    void set(FilterKind kind, float sample_rate, float freq, float q, float gain_db) noexcept {
        set(static_cast<std::uint8_t>(kind), sample_rate, freq, q, gain_db);
    }
    // [any thread] Takes a design: in 32 bits where it fits, else in 64.
    void assign(const Coefficients& c) noexcept;

    // [any thread] The coefficients in use.
    Coefficients coefficients() const noexcept { return is_wide ? wide : single.coefficients(); }

    // [audio thread] One sample through the section.
    float process(float x) noexcept {
        if (!is_wide) return single.process(x);
        const double y = wide.b0 * x + s1;
        s1 = s2 + wide.b1 * x - wide.a1 * y;
        s2 = wide.b2 * x - wide.a2 * y;
        return float(y);
    }

    // [audio thread] Zeroes the states; the coefficients stay.
    void clear() noexcept {
        single.clear();
        s1 = 0.0;
        s2 = 0.0;
    }
};

}  // namespace dsp
