// Compiled without fused multiply-adds: the curves' operations are fixed in order, so every caller on every
// build gets the same bits.
#include "dsp/color/saturator_curves.h"

#include <algorithm>
#include <cmath>

namespace dsp::color::saturator {
namespace {

float clamp12(float x) noexcept { return std::min(std::max(x, -12.0f), 12.0f); }

// pow(pow(|v|, p) + 1, q): the soft knee of the rational curves.
float knee(float v, float p, float q) noexcept { return std::pow(std::pow(std::fabs(v), p) + 1.0f, q); }

}  // namespace

float shape(std::uint8_t curve, float x) noexcept {
    switch (curve) {
        case soft:
            return std::tanh(x);
        case warm:
            return x >= 0.0f ? 1.0f - std::exp(-x) : (1.0f - std::exp(0.7f * x)) / -0.7f;
        case hard_clip:
            return std::min(std::max(x, -1.0f), 1.0f);
        case fuzz: {
            const float t = std::tanh(3.0f * x);
            // copysign keeps -0 negative and lets NaN through.
            return std::copysign(std::pow(std::fabs(t), 0.6f), t);
        }
        case tube_preamp:
            // tanh(0.3) and 1 - tanh(0.3)^2: through 0 with slope 1.
            return (std::tanh(clamp12(x) + 0.3f) - 0.2913126f) / 0.9151371f;
        case console:
            return x / knee(x, 2.5f, 0.4f) + x * (x * 0.05f) / (x * x + 1.0f);
        case tape: {
            const float c = clamp12(x);
            return std::tanh(c + c * (c * 0.08f) / (c * c + 1.0f));
        }
        case pentode:
            return x >= 0.0f ? x / knee(x, 4.0f, 0.25f) : (1.0f - std::exp(1.8f * std::max(x, -20.0f))) / -1.8f;
        default: {
            const float g = 2.0f * x + 0.15f;
            return (g / knee(g, 8.0f, 0.125f) - 0.15f) * 0.5f;
        }
    }
}

float comp(std::uint8_t curve, bool auto_gain, float drive) noexcept {
    if (!auto_gain) return 1.0f / std::sqrt(drive);
    // The undriven sine's RMS over the shaped one's AC RMS: the DC of the asymmetric curves is not loudness.
    auto ratio = [&](float a) {
        float sum = 0.0f, sum_sq = 0.0f;
        for (int i = 0; i < 64; ++i) {
            const float phase = (float(i) / 64.0f) * 6.2831855f;
            const float y = shape(curve, (a * drive) * std::sin(phase));
            sum += y;
            sum_sq += y * y;
        }
        const float mean = sum / 64.0f;
        const float variance = std::max(sum_sq / 64.0f - mean * mean, 1e-12f);
        return (a / std::sqrt(2.0f)) / std::sqrt(variance);
    };
    const float loud = ratio(0.25f);
    const float quiet = ratio(0.1f);
    return std::min(std::max(std::sqrt(loud * quiet), 0.05f), 4.0f);
}

}  // namespace dsp::color::saturator
