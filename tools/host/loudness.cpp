/*
 * Takes one momentary reading for each completed block while audio arrives, and turns the readings
 * into a single gated figure only when a report is asked for.
 */
#include "loudness.h"

#include <algorithm>
#include <cmath>

#include "dsp/tap/loudness.h"

namespace host {

LoudnessMeter::LoudnessMeter(double sample_rate) : meter_(std::make_unique<dsp::tap::Loudness>()) {
    meter_->prepare(float(sample_rate));
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t n = std::min(left.size(), right.size());
    const std::uint32_t block = meter_->block_len();
    // One momentary reading (the last 400 ms) per completed 100 ms block, from the fourth block on.
    for (std::size_t i = 0; i < n; ++i) {
        meter_->process(left[i], right[i]);
        ++frames_;
        if (frames_ % block == 0 && frames_ / block >= 4) windows_.push_back(meter_->momentary());
    }
}

LoudnessReport LoudnessMeter::report() const {
    // Readings are averaged as power, not as decibels: -20 and -30 LUFS average to about -22.6,
    // not -25.
    auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    auto gated_mean = [&](double gate) {
        double sum = 0.0;
        std::size_t count = 0;
        for (double w : windows_) {
            if (w > gate) {
                sum += power(w);
                ++count;
            }
        }
        return count ? -0.691 + 10.0 * std::log10(sum / double(count)) : -120.0;
    };
    LoudnessReport r;
    const double ungated = gated_mean(-70.0);
    // The second gate lies 10 LU under the first mean but never under -70: a mean of -23 gates at
    // -33, one of -65 at -70. With no reading above -70 the result is -120.
    r.integrated_lufs = ungated <= -120.0 ? -120.0 : gated_mean(std::max(ungated - 10.0, -70.0));
    const float peak = meter_->held_peak();
    r.true_peak_dbtp = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -120.0;
    return r;
}

}  // namespace host
