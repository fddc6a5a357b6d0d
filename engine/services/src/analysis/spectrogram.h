// Magnitude spectra of successive Hann-windowed frames. Depends on dsp/fft.h.
#pragma once

#include <cstddef>
#include <vector>

namespace analysis {

struct Spectrogram {
    std::vector<std::vector<float>> frames;  // each holds the magnitudes of bins 0 to size / 2
    std::size_t size = 0;                    // frame length in samples
    std::size_t hop = 0;                     // frame distance in samples
};

// [any thread] Frames start at 0, hop, 2 hop, ... while a whole frame fits; each is multiplied by the
// periodic Hann window and transformed unscaled. A size or hop of 0 gives no frames.
Spectrogram stft(const std::vector<float>& samples, std::size_t size, std::size_t hop);

}  // namespace analysis
