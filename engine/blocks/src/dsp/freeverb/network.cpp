/*
 * Sizes and zeroes the delay lines that process runs, and estimates how long they ring. prepare
 * must come first, since process reads each buffer without checking that it has samples. Both
 * estimates repeat the mapping size x 0.28 + 0.7 that callers of process apply, so the three must
 * change together.
 */
#include "dsp/freeverb/network.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/loop_tail.h"

namespace dsp::freeverb {
namespace {

std::size_t scaled(int tuning, int spread, float rate) {
    // Tuning 1116 with spread 23 at 48 kHz gives 1239.7, cut to 1239.
    const float len = std::trunc(float(tuning + spread) * (rate / 44100.0f));
    return len >= 1.0f ? std::size_t(len) : 1;  // a NaN rate gives 1 too
}

}  // namespace

double tail_seconds(float size, float rate, double input) noexcept {
    const double r = rate;
    const double feedback = double(std::clamp(size, 0.0f, 1.0f) * 0.28f + 0.7f);
    double comb = 0.0, allpasses = 0.0;
    // The spread channel has the longer lines, so it bounds both.
    for (int t : kCombTunings) comb = std::max(comb, double(scaled(t, kStereoSpread, rate)));
    // An all-pass out = (1.5 z^-n - 1) / (1 - 0.5 z^-n) x in: at most 2.5 / 1.5 of its input.
    const double lift = std::pow(5.0 / 3.0, 4.0);
    for (int t : kAllpassTunings) {
        // Halving on each pass reaches -90 dB after about 15 passes.
        allpasses += double(scaled(t, kStereoSpread, rate)) * std::log(loop_tail::kSilent) / std::log(0.5);
    }
    return loop_tail::repeats(comb / r, feedback, 8.0 * input * lift) + allpasses / r;
}

float reverb_rt60(float size, float damping, float rate, float frequency) noexcept {
    const float f = std::clamp(frequency, 1.0f, 0.49f * rate);
    const float c = std::cos(2.0f * std::numbers::pi_v<float> * f / rate);
    const float feedback = std::clamp(size, 0.0f, 1.0f) * 0.28f + 0.7f;
    const float d = std::clamp(damping, 0.0f, 1.0f) * 0.4f;
    // Feedback times the damping low-pass's magnitude at f; the clamp keeps the logarithm finite
    // and below zero. Size 0.5 without damping gives 0.84, about 1.24 s.
    const float g = std::clamp(feedback * (1.0f - d) / std::sqrt(d * d + 1.0f - 2.0f * d * c), 0.001f, 0.9995f);
    return (1378.0f / 44100.0f) * -3.0f / std::log10(g);
}

void Network::prepare(float rate) {
    for (int c = 0; c < 2; ++c) {
        const int spread = c == 0 ? 0 : kStereoSpread;
        for (std::size_t i = 0; i < 8; ++i) {
            combs_[c][i] = Comb{std::vector<float>(scaled(kCombTunings[i], spread, rate), 0.0f), 0, 0.0f};
        }
        for (std::size_t i = 0; i < 4; ++i) {
            allpasses_[c][i] = Allpass{std::vector<float>(scaled(kAllpassTunings[i], spread, rate), 0.0f), 0};
        }
    }
}

void Network::clear() noexcept {
    for (auto& channel : combs_) {
        for (Comb& comb : channel) {
            // With every sample zero, the kept position cannot affect the output.
            std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.state = 0.0f;
        }
    }
    for (auto& channel : allpasses_) {
        for (Allpass& ap : channel) std::fill(ap.buffer.begin(), ap.buffer.end(), 0.0f);
    }
}

}  // namespace dsp::freeverb
