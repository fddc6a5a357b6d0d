// Note onsets by spectral flux, placed on the sample where the signal's high-passed energy rises most, or at
// the centre of the onset's frame where the level does not jump (a change of pitch or colour).
// Depends on analysis/spectrogram.h.
#pragma once

#include <cstddef>
#include <vector>

namespace analysis {

// [any thread] Onset positions in samples, rising. Frames of 1024 samples every 256; a frame is an onset when
// its normalised log-magnitude flux is a local peak above 0.04 / sensitivity plus 1.5 times the mean of the
// 24 frames around it, at least 60 ms after the previous onset. Sensitivity below 0.1 (or NaN) counts as 0.1.
// Fewer than 1792 samples give none.
std::vector<std::size_t> onsets(const std::vector<float>& samples, float rate, float sensitivity);

}  // namespace analysis
