// The integrated loudness of a rendered file (gated, over 400 ms windows every 100 ms) and its true peak,
// measured with the engine's K-weighted meter, fed as the file is made. Depends on dsp::tap::Loudness.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dsp::tap {
class Loudness;
}

namespace host {

struct LoudnessReport {
    double integrated_lufs = -120.0;  // -120 for silence
    double true_peak_dbtp = -120.0;
};

// A meter fed in pieces of any length: what it reports does not depend on how the audio was cut.
class LoudnessMeter {
public:
    explicit LoudnessMeter(double sample_rate);
    ~LoudnessMeter();
    void add(const std::vector<float>& left, const std::vector<float>& right);
    LoudnessReport report() const;

private:
    std::unique_ptr<dsp::tap::Loudness> meter_;
    std::uint64_t frames_ = 0;
    std::vector<double> windows_;  // one momentary reading per completed 100 ms block, from the fourth on
};

}  // namespace host
