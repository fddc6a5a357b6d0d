// Offline pitch tracking of a mono recording: a normalised-difference (cumulative mean) estimator with a
// frame every 256 samples. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <vector>

namespace analysis {

struct PitchTrack {
    std::vector<float> hz;  // per frame: the fundamental in Hz, or 0 where silent or without a clear pitch
    std::size_t hop = 256;  // frame k starts at sample hop * k
};

// [any thread] Frames of min(2048, samples) samples every 256 samples, as long as a whole frame fits; lags
// searched from rate / 1100 to rate / 65 samples (about 65 Hz to 1.1 kHz); a three-point median over the
// frames removes isolated estimates. Fewer than 2 samples give an empty track; a rate that is not a positive
// finite number gives a track of zeros.
PitchTrack pitch_track(const std::vector<float>& samples, float rate);

}  // namespace analysis
