// Phase increments, band levels, warps and unison spreads of the flagship voice's oscillators.
#include "dsp/nimb/voice/osc_math.h"

#include <algorithm>
#include <numbers>

namespace dsp::nimb::voice {
namespace {

// Stateless arithmetic for reading a wavetable cleanly at a given pitch. A frequency becomes a
// phase increment, warp_bandwidth widens its cycle fraction before band_level picks a table level,
// and warp_phase then says where to read. For the modes it lists, warp_bandwidth is the steepest
// slope of the matching map in warp_phase, so the two must change together. The unison functions
// supply gains, detune and pan for stacked copies.
constexpr float kMaxCycle = 0.49f;
constexpr float kJitter[kMaxUnison] = {0.0f,   0.031f, -0.024f, 0.047f,  -0.038f, 0.019f, -0.051f, 0.027f,
                                       -0.013f, 0.042f, -0.029f, 0.011f, -0.044f, 0.035f, -0.017f, 0.023f};

}  // namespace

std::uint32_t phase_increment(float hz, float sample_rate) noexcept {
    const float cycle = std::min(hz / sample_rate, kMaxCycle);
    // A zero or negative frequency yields 0, so the phase stands still.
    return cycle > 0.0f ? std::uint32_t(double(cycle) * 4294967296.0) : 0u;
}

std::size_t band_level(float cycles_per_sample, float bandwidth) noexcept {
    // Two levels per octave, rounded up: 440 Hz at 48000 with bandwidth 1 gives 2 * log2(18.75) =
    // 8.46, so level 9. The 1e-9 floor keeps the logarithm finite at zero frequency.
    const float level = std::ceil(2.0f * std::log2(2046.0f * std::max(cycles_per_sample * bandwidth, 1e-9f)));
    return std::size_t(std::clamp(level, 0.0f, 20.0f));
}

float warp_bandwidth(unsigned mode, float a, float source_hz, float osc_hz) noexcept {
    float m = 1.0f;
    switch (mode) {
        case kWarpSync: m = 1.0f + 7.0f * a; break;
        case kWarpBendPlus:
        case kWarpBendMinus: m = std::exp2(2.5f * a); break;
        case kWarpPwm: m = 1.0f / (1.0f - 0.92f * a); break;
        case kWarpMirror: m = 1.0f + a; break;
        case kWarpFm:
            m = 1.0f + 8.0f * std::numbers::pi_v<float> * a * a * std::min(source_hz / std::max(osc_hz, 1.0f), 8.0f);
            break;
        case kWarpPhaseDist: m = 0.5f / (0.5f - 0.48f * a); break;
        default: break;
    }
    return std::min(m, 16.0f);
}

float warp_phase(unsigned mode, float phi, float a, float modulator) noexcept {
    switch (mode) {
        case kWarpSync: {
            const float p = phi * (1.0f + 7.0f * a);
            return p - std::floor(p);
        }
        case kWarpBendPlus: return std::pow(phi, std::exp2(2.5f * a));
        case kWarpBendMinus: return 1.0f - std::pow(1.0f - phi, std::exp2(2.5f * a));
        case kWarpPwm: return std::min(phi / (1.0f - 0.92f * a), 1.0f);
        // The halves meet at 0.5 + 0.5a; at a = 1 the read runs to the end of the cycle by
        // mid-phase and then back to the start.
        case kWarpMirror: return phi < 0.5f ? phi * (1.0f + a) : phi * (1.0f - 3.0f * a) + 2.0f * a;
        case kWarpFm: {
            const float p = phi + 4.0f * a * a * modulator;
            return p - std::floor(p);
        }
        case kWarpPhaseDist: {
            // The knee stays at or above 0.02 for a up to 1, so neither segment divides by zero.
            const float knee = 0.5f - 0.48f * a;
            return phi < knee ? 0.5f * phi / knee : 0.5f + 0.5f * (phi - knee) / (1.0f - knee);
        }
        case kWarpQuantize: {
            const float q = std::max(std::round(std::exp2(8.0f - 7.0f * a)), 2.0f);
            return std::floor(q * phi) / q;
        }
        default: return phi;
    }
}

float sync_window(float phi, float a) noexcept {
    const float edge = std::min({24.0f * phi, 24.0f * (1.0f - phi), 1.0f});
    return 1.0f - (1.0f - edge) * std::min(8.0f * a, 1.0f);
}

Unison unison(std::size_t count, float blend) noexcept {
    Unison u;
    const std::size_t n = std::clamp<std::size_t>(count, 1, kMaxUnison);
    u.count = n;
    if (n == 1) {
        u.gain[0] = 1.0f;
        return u;
    }
    const float side = blend / std::sqrt(float(n));
    const std::size_t centres = n % 2 == 1 ? 1 : 2;
    // Chosen so the squared gains sum to 1: four copies at blend 1 all get 0.5, and at blend 0 the
    // two centre copies get 0.707 each. The floor at 0 covers a blend too large for that.
    const float centre = std::sqrt(std::max((1.0f - float(n - centres) * side * side) / float(centres), 0.0f));
    for (std::size_t k = 0; k < n; ++k) {
        const bool is_centre = n % 2 == 1 ? k == n / 2 : (k == n / 2 - 1 || k == n / 2);
        u.gain[k] = is_centre ? centre : side;
        const float q = 2.0f * float(k) / float(n - 1) - 1.0f;
        const float aq = std::fabs(q);
        // The jitter weight is zero at the centre and at both edges, so those copies keep their
        // places and just the ones between are nudged.
        u.offset[k] = std::clamp(q + aq * (1.0f - aq) * kJitter[k % kMaxUnison] * 8.0f / float(n), -1.0f, 1.0f);
    }
    return u;
}

float detune_ratio(float offset, float detune) noexcept {
    const float t = offset * detune * std::numbers::ln2_v<float> / 12.0f;
    return 1.0f + t + 0.5f * t * t;
}

float unison_pan(std::size_t k, std::size_t n, float offset, float width) noexcept {
    const float r = std::sqrt(std::fabs(offset));
    float sign = offset < 0.0f ? -1.0f : 1.0f;
    const long spread = std::labs(long(2 * k + 1) - long(n));
    // Flipping every other copy outward from the edges alternates the sides: four copies land
    // left, right, left, right.
    if (((spread + 1) & 2) != 0) sign = -sign;
    const float pan = sign * (r * std::min(width, 1.0f) + (1.0f - r) * std::clamp(width - 1.0f, 0.0f, 1.0f));
    return std::clamp(pan, -1.0f, 1.0f);
}

}  // namespace dsp::nimb::voice
