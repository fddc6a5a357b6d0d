#include "dsp/classic/snap.h"

#include <cmath>
#include <span>

namespace dsp::classic {
namespace {

constexpr float kBusRatio[] = {2.0f, 4.0f, 10.0f};
constexpr float kBusAttackMs[] = {0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f};
constexpr float kBusReleaseS[] = {0.1f, 0.3f, 0.6f, 1.2f};
constexpr float kFetRatio[] = {4.0f, 8.0f, 12.0f, 20.0f};

// The step nearest to value by |ln(v / step)|, the earlier step winning a tie. The search runs in 32 bits; the
// step is rounded to 4 decimals on the way out so that 0.1f comes back as the 64-bit 0.1.
double nearest(std::span<const float> steps, double value) noexcept {
    // Written so that a NaN value counts as the floor (and so picks the smallest step).
    const float v = float(value) > 0.000001f ? float(value) : 0.000001f;
    float best = steps[0];
    float best_distance = std::fabs(std::log(v / steps[0]));
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const float distance = std::fabs(std::log(v / steps[i]));
        if (distance < best_distance) {
            best = steps[i];
            best_distance = distance;
        }
    }
    return std::round(double(best) * 10000.0) / 10000.0;
}

double on_off(double value) noexcept { return value >= 0.5 ? 1.0 : 0.0; }

}  // namespace

double snap(std::string_view plugin, std::string_view key, double value) noexcept {
    if (plugin == "buscomp") {
        if (key == "ratio") return nearest(kBusRatio, value);
        if (key == "attack_ms") return nearest(kBusAttackMs, value);
        if (key == "release_s") return nearest(kBusReleaseS, value);
        if (key == "auto_release") return on_off(value);
    } else if (plugin == "fet") {
        if (key == "ratio") return nearest(kFetRatio, value);
        if (key == "all") return on_off(value);
    } else if (plugin == "opto") {
        if (key == "limit") return on_off(value);
    } else if (plugin == "clipper") {
        if (key == "delta") return on_off(value);
    }
    return value;
}

}  // namespace dsp::classic