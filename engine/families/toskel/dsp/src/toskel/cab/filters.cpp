/*
 * Builds cabinet curves by evaluating filter recipes in the frequency domain. prior picks a recipe
 * and passes each point's frequency to filters_db, which designs every filter anew and adds up the
 * decibels, as for filters in series. The design rate is fixed, so a curve does not depend on the
 * rate audio runs at.
 */
#include "toskel/cab/filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/biquad.h"

namespace toskel::cab {
namespace {

// A high-pass, three peaks, then two low-passes.
constexpr CabFilter kGuitar[] = {
    {85.0f, 0.9f, 1, 0.0f},    {115.0f, 1.2f, 2, 3.0f},  {420.0f, 1.0f, 2, -3.5f},
    {2700.0f, 1.3f, 2, 4.0f}, {5200.0f, 0.8f, 0, 0.0f}, {6000.0f, 0.6f, 0, 0.0f},
};

constexpr CabFilter kBass[] = {
    {38.0f, 0.8f, 1, 0.0f},   {75.0f, 1.0f, 2, 2.5f},   {350.0f, 0.8f, 2, -3.0f},
    {1800.0f, 1.0f, 2, 2.0f}, {3800.0f, 0.7f, 0, 0.0f}, {5000.0f, 0.7f, 0, 0.0f},
};

constexpr float kDesignRate = 96000.0f;

}  // namespace

std::span<const CabFilter> guitar_recipe() noexcept { return kGuitar; }
std::span<const CabFilter> bass_recipe() noexcept { return kBass; }

float point_hz(std::size_t i) noexcept { return float(25.0 * std::exp2(double(i) / 6.0)); }

float filters_db(std::span<const CabFilter> filters, float freq_hz) noexcept {
    const double w = 2.0 * std::numbers::pi * double(freq_hz) / double(kDesignRate);
    const double c1 = std::cos(w), s1 = std::sin(w);
    const double c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    float sum = 0.0f;
    for (const CabFilter& f : filters) {
        dsp::Biquad bq;
        bq.set(f.kind, kDesignRate, f.freq_hz, f.q, f.gain_db);
        const double b0 = bq.b0, b1 = bq.b1, b2 = bq.b2, a1 = bq.a1, a2 = bq.a2;
        // Numerator and denominator on the unit circle, with a0 taken as 1; the sign of the
        // imaginary parts does not matter because they are squared.
        const double re_n = b0 + b1 * c1 + b2 * c2;
        const double im_n = b1 * s1 + b2 * s2;
        const double re_d = 1.0 + a1 * c1 + a2 * c2;
        const double im_d = a1 * s1 + a2 * s2;
        // The two floors keep the division and the logarithm finite: a null reads as -300 dB.
        const double p = (re_n * re_n + im_n * im_n) / std::max(re_d * re_d + im_d * im_d, 1e-30);
        sum += float(10.0 * std::log10(std::max(p, 1e-30)));
    }
    return sum;
}

std::vector<float> prior(bool bass) {
    const std::span<const CabFilter> recipe = bass ? bass_recipe() : guitar_recipe();
    std::vector<float> curve(kCurvePoints);
    for (std::size_t i = 0; i < kCurvePoints; ++i) {
        curve[i] = std::clamp(filters_db(recipe, point_hz(i)), -60.0f, 12.0f);
    }
    return curve;
}

}  // namespace toskel::cab
