/*
 * Measures power chunk by chunk so that pauses do not drag the level down, then turns the distance
 * to a target level into one gain for the whole signal.
 */
#include "toskel/excite/level.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

namespace toskel::excite {
namespace {

constexpr std::size_t kChunk = 1024;

}  // namespace

float active_rms_db(std::span<const float> x) {
    if (x.empty()) return -120.0f;
    std::vector<float> power;
    power.reserve((x.size() + kChunk - 1) / kChunk);
    for (std::size_t at = 0; at < x.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, x.size() - at);
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i) sum += x[at + i] * x[at + i];
        // The last chunk may be short, so it is divided by its own length.
        power.push_back(sum / float(n));
    }
    // Loudest first; a NaN chunk sorts by the total order (positive NaN above every number).
    std::sort(power.begin(), power.end(), [](float a, float b) {
        return std::strong_order(a, b) == std::strong_ordering::greater;
    });
    // Under 20 chunks this is the loudest; 40 chunks give index 2, so two louder ones cannot set
    // the reference.
    const float ref = power[power.size() / 20];
    float sum = 0.0f;
    std::size_t kept = 0;
    for (const float p : power) {
        if (p > 0.001f * ref) {
            sum += p;
            ++kept;
        }
    }
    // Silence keeps no chunk, since 0 > 0 fails; the sum then stays 0 and nothing is divided by
    // zero.
    const float mean = kept >= 2 ? sum / float(kept) : sum;
    return 10.0f * std::log10(std::max(mean, 1e-20f));
}

float normalize(std::span<float> x, float target_db) {
    const float g = std::pow(10.0f, (target_db - active_rms_db(x)) / 20.0f);
    for (float& v : x) v *= g;
    return g;
}

}  // namespace toskel::excite
