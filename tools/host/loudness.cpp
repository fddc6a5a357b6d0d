#include "loudness.h"

#include <algorithm>
#include <cmath>

#include "dsp/tap/loudness.h"

namespace host {

LoudnessReport measure_loudness(const std::vector<float>& left, const std::vector<float>& right, double sample_rate) {
    dsp::tap::Loudness meter;
    meter.prepare(float(sample_rate));
    const std::size_t n = std::min(left.size(), right.size());
    const std::uint32_t block = meter.block_len();
    // One momentary reading (the last 400 ms) per completed 100 ms block, from the fourth block on.
    std::vector<double> windows;
    for (std::size_t i = 0; i < n; ++i) {
        meter.process(left[i], right[i]);
        if ((i + 1) % block == 0 && (i + 1) / block >= 4) windows.push_back(meter.momentary());
    }
    auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    auto gated_mean = [&](double gate) {
        double sum = 0.0;
        std::size_t count = 0;
        for (double w : windows) {
            if (w > gate) {
                sum += power(w);
                ++count;
            }
        }
        return count ? -0.691 + 10.0 * std::log10(sum / double(count)) : -120.0;
    };
    LoudnessReport r;
    const double ungated = gated_mean(-70.0);
    r.integrated_lufs = ungated <= -120.0 ? -120.0 : gated_mean(std::max(ungated - 10.0, -70.0));
    const float peak = meter.held_peak();
    r.true_peak_dbtp = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -120.0;
    return r;
}

}  // namespace host
