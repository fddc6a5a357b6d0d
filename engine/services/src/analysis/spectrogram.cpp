/*
 * Slides one window along the signal and keeps the magnitudes of each position's transform,
 * dropping the phase.
 */
#include "analysis/spectrogram.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/fft.h"

namespace analysis {

Spectrogram stft(const std::vector<float>& samples, std::size_t size, std::size_t hop) {
    Spectrogram out;
    out.size = size;
    out.hop = hop;
    // Input shorter than a frame would make the unsigned subtraction in the reserve below wrap,
    // and a hop of 0 would divide by zero.
    if (size == 0 || hop == 0 || samples.size() < size) return out;

    std::vector<float> window(size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size)));

    const dsp::Fft<float> fft(size);
    std::vector<std::complex<float>> in(size), spectrum(size);
    // Real input has a mirrored upper half, so 1024 samples need only 513 bins.
    const std::size_t bins = size / 2 + 1;
    // For example, 1792 samples with size 1024 and hop 256 give 768 / 256 + 1 = 4 frames.
    out.frames.reserve((samples.size() - size) / hop + 1);
    for (std::size_t start = 0; start + size <= samples.size(); start += hop) {
        for (std::size_t i = 0; i < size; ++i) in[i] = {samples[start + i] * window[i], 0.0f};
        fft.forward(in.data(), spectrum.data());
        std::vector<float> magnitudes(bins);
        for (std::size_t b = 0; b < bins; ++b) {
            const float re = spectrum[b].real(), im = spectrum[b].imag();
            magnitudes[b] = std::sqrt(re * re + im * im);
        }
        out.frames.push_back(std::move(magnitudes));
    }
    return out;
}

}  // namespace analysis
