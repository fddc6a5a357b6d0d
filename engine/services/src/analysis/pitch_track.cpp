#include "analysis/pitch_track.h"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

constexpr std::size_t kPitchHop = 256;
constexpr std::size_t kMaxFrame = 2048;
constexpr float kLowestHz = 65;
constexpr float kHighestHz = 1100;
constexpr double kSilence = 1e-6;  // mean square below which a frame has no pitch
constexpr float kDip = 0.15f;      // normalised difference under which a lag counts as the period

float median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The pitch of one frame of 2 * half samples or more, or 0. d holds longest + 2 values of scratch.
float frame_pitch(const float* x, std::size_t n, std::size_t half, std::size_t shortest, std::size_t longest,
                  float rate, std::vector<float>& d) {
    double energy = 0;
    for (std::size_t j = 0; j < n; ++j) energy += double(x[j]) * x[j];
    if (energy / static_cast<double>(n) < kSilence) return 0;

    // Difference function, lags 1..longest. The lag runs innermost so that the loop vectorises, over four
    // terms at a time to spare loads and stores of d; each d(lag) still sums its terms in order of j.
    std::fill(d.begin(), d.end(), 0.0f);
    float* dd = d.data();
    std::size_t j = 0;
    for (; j + 4 <= half; j += 4) {
        const float x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
        const float* s = x + j;
        for (std::size_t lag = 1; lag <= longest; ++lag) {
            const float d0 = x0 - s[lag], d1 = x1 - s[lag + 1], d2 = x2 - s[lag + 2], d3 = x3 - s[lag + 3];
            dd[lag] = (((dd[lag] + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
        }
    }
    for (; j < half; ++j) {
        const float xj = x[j];
        const float* s = x + j;
        for (std::size_t lag = 1; lag <= longest; ++lag) {
            const float diff = xj - s[lag];
            dd[lag] += diff * diff;
        }
    }

    // Cumulative mean normalised difference, in place.
    dd[0] = 1;
    float running = 0;
    for (std::size_t lag = 1; lag <= longest; ++lag) {
        running += dd[lag];
        dd[lag] = running > 0 ? dd[lag] * static_cast<float>(lag) / running : 1.0f;
    }

    std::size_t lag = shortest;
    while (lag < longest && !(dd[lag] < kDip)) ++lag;
    if (lag >= longest) return 0;
    while (lag + 1 < longest && dd[lag + 1] < dd[lag]) ++lag;

    const float before = dd[lag - 1], at = dd[lag], after = dd[lag + 1];
    const float a = before + after - 2 * at;
    const float shift = std::abs(a) > 1e-9f ? std::clamp((before - after) / (2 * a), -1.0f, 1.0f) : 0.0f;
    return rate / (static_cast<float>(lag) + shift);
}

}  // namespace

PitchTrack pitch_track(const std::vector<float>& samples, float rate) {
    PitchTrack track;
    track.hop = kPitchHop;
    const std::size_t count = samples.size();
    if (count < 2) return track;
    const std::size_t n = std::min(count, kMaxFrame);
    const std::size_t half = n / 2;
    track.hz.assign((count - n) / kPitchHop + 1, 0.0f);
    if (!(rate > 0) || !std::isfinite(rate)) return track;

    const auto longest = static_cast<std::size_t>(
        std::min(std::floor(static_cast<double>(rate / kLowestHz)), static_cast<double>(half) - 1));
    const auto shortest = std::max<std::size_t>(
        2, static_cast<std::size_t>(std::min(std::floor(static_cast<double>(rate / kHighestHz)), 1e9)));

    std::vector<float> raw(track.hz.size(), 0.0f);
    std::vector<float> scratch(longest + 2);
    if (longest >= 2) {
        for (std::size_t k = 0; k < raw.size(); ++k)
            raw[k] = frame_pitch(samples.data() + k * kPitchHop, n, half, shortest, longest, rate, scratch);
    }

    // Three-point median over the unsmoothed values; unvoiced frames stay 0.
    track.hz = raw;
    for (std::size_t k = 1; k + 1 < raw.size(); ++k) {
        if (raw[k] > 0) track.hz[k] = median3(raw[k - 1], raw[k], raw[k + 1]);
    }
    return track;
}

}  // namespace analysis
