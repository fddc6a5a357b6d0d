// Cabinet curves from filter recipes: the summed response of a few biquad shapes and the two instruments'
// prior curves. Depends on dsp/biquad.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace toskel::cab {

// Points of a rig's cabinet curve, one per sixth of an octave from 25 Hz.
inline constexpr std::size_t kCurvePoints = 60;

// One filter shape of a curve recipe, designed as a dsp::Biquad (kind 0 low-pass, 1 high-pass, 2 peak).
struct CabFilter {
    float freq_hz = 1000.0f;
    float q = 0.707f;
    std::uint8_t kind = 2;
    float gain_db = 0.0f;  // read by the peak
};

// [any thread] The two prior recipes, six filters each.
std::span<const CabFilter> guitar_recipe() noexcept;
std::span<const CabFilter> bass_recipe() noexcept;

// [any thread] Frequency of curve point i: 25 x 2^(i / 6) Hz.
float point_hz(std::size_t i) noexcept;

// [any thread] The summed magnitude response in dB of the filters at `freq_hz`, each designed at 96000 Hz;
// 0 for an empty list. Allocates nothing.
float filters_db(std::span<const CabFilter> filters, float freq_hz) noexcept;

// [any thread] The instrument's default cabinet curve: 60 points of its recipe's response, each clamped to
// [-60, 12] dB.
std::vector<float> prior(bool bass);

}  // namespace toskel::cab
