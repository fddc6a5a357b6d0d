// The arithmetic of the flagship voice's wavetable oscillators that does not touch a table's storage: phase
// increments, the band-limited level for a frequency, the warp modes' bandwidth factors and phase maps, and the
// gains, detunings and placements of unison copies. Depends on nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace dsp::nimb::voice {

inline constexpr std::size_t kMaxUnison = 16;
inline constexpr std::size_t kTableCycle = 2048;  // samples of a stored cycle, followed by a guard sample

enum Warp : unsigned {
    kWarpOff = 0, kWarpSync, kWarpBendPlus, kWarpBendMinus, kWarpPwm, kWarpMirror, kWarpFm, kWarpRing,
    kWarpPhaseDist, kWarpQuantize
};

// [any thread] The 32-bit phase increment of a frequency, capped at 0.49 cycles per sample.
std::uint32_t phase_increment(float hz, float sample_rate) noexcept;

// [any thread] The band-limited level (0..20) for a cycle fraction per sample times a bandwidth factor: the
// highest harmonic the level keeps stays below the Nyquist frequency.
std::size_t band_level(float cycles_per_sample, float bandwidth) noexcept;

// [any thread] How many times faster than the plain cycle a warp mode's read moves at amount a (at most 16);
// fm also reads the ratio of its source's frequency to the oscillator's.
float warp_bandwidth(unsigned mode, float a, float source_hz, float osc_hz) noexcept;

// [any thread] Where a warp mode reads the cycle (0..1) at phase phi, amount a; fm adds its modulator sample.
// Modes off and ring read straight through.
float warp_phase(unsigned mode, float phi, float a, float modulator) noexcept;

// [any thread] The level a sync warp keeps at phase phi: a fade to zero at both ends of the master cycle.
float sync_window(float phi, float a) noexcept;

// [any thread] Linear reads of a stored row (kTableCycle samples and the guard): at a 32-bit phase (top 11 bits
// the index), and at a cycle position 0..1.
inline float read_phase(const float* row, std::uint32_t phase) noexcept {
    const std::uint32_t i = phase >> 21;
    const float frac = float(phase & 0x1FFFFFu) * (1.0f / 2097152.0f);
    return row[i] + frac * (row[i + 1] - row[i]);
}
inline float read_position(const float* row, float position) noexcept {
    float p = position * float(kTableCycle);
    p = p < 0.0f ? 0.0f : (p > 2047.999f ? 2047.999f : p);
    const std::size_t i = std::size_t(p);
    const float frac = p - float(i);
    return row[i] + frac * (row[i + 1] - row[i]);
}

// Gains, frequency ratios and placements of the copies of one unison stack.
struct Unison {
    std::size_t count = 1;
    float gain[kMaxUnison]{};
    float offset[kMaxUnison]{};  // -1..1: the copy's place in the detune spread
};

// [any thread] The copies' gains (centre copies against the detuned ones by blend) and detune offsets.
Unison unison(std::size_t count, float blend) noexcept;

// [any thread] The frequency ratio of a copy at an offset for a detune amount (1 = about a semitone out at
// the edges).
float detune_ratio(float offset, float detune) noexcept;

// [any thread] The pan (-1..1) of copy k of n at its offset for a width 0..2; neighbouring offsets go to
// opposite sides.
float unison_pan(std::size_t k, std::size_t n, float offset, float width) noexcept;

}  // namespace dsp::nimb::voice
