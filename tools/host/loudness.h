// The integrated loudness of a rendered file (gated, over 400 ms windows every 100 ms) and its true peak,
// measured with the engine's K-weighted meter. Depends on dsp::tap::Loudness.
#pragma once

#include <vector>

namespace host {

struct LoudnessReport {
    double integrated_lufs = -120.0;  // -120 for silence
    double true_peak_dbtp = -120.0;
};

LoudnessReport measure_loudness(const std::vector<float>& left, const std::vector<float>& right, double sample_rate);

}  // namespace host
