/*
 * Builds four equal sections one after another, from a fresh default-seeded generator and phases
 * that start at zero, which makes the result repeatable.
 */
#include "toskel/excite/probe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "toskel/excite/pluck.h"

namespace toskel::excite {

std::vector<float> loud_probe(float rate) {
    // 48 kHz gives 1800 samples per section; the floor of 1 keeps the probe from being empty at
    // tiny rates.
    const auto part = std::size_t(std::max(std::lround(double(rate) * 0.0375), 1L));
    std::vector<float> out;
    out.reserve(4 * part);
    Noise noise;
    for (std::size_t i = 0; i < part; ++i) out.push_back(noise.next());
    for (const double hz : {100.0, 1000.0}) {
        const double step = 2.0 * std::numbers::pi * hz / double(rate);
        for (std::size_t i = 0; i < part; ++i) out.push_back(float(std::sin(step * double(i))));
    }
    const double half = double(rate) / 100.0;  // half a period of 50 Hz
    for (std::size_t i = 0; i < part; ++i) out.push_back(std::fmod(double(i), 2.0 * half) < half ? 1.0f : -1.0f);
    return out;
}

}  // namespace toskel::excite
