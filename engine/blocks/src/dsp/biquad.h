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
    // 64 bits and stored in 32.
    void set(std::uint8_t kind, float sample_rate, float freq, float q, float gain_db) noexcept;
    void set(FilterKind kind, float sample_rate, float freq, float q, float gain_db) noexcept {
        set(static_cast<std::uint8_t>(kind), sample_rate, freq, q, gain_db);
    }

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

}  // namespace dsp
