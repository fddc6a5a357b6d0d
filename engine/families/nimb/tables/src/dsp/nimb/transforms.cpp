/*
 * Converts between half spectra and the samples of one cycle with complex transforms. cycle_of
 * mirrors the bins into conjugate pairs so that the inverse comes out real, and set_from_cycle
 * scales a forward transform back into the same bins.
 */
#include "dsp/nimb/transforms.h"

#include <algorithm>

namespace dsp::nimb::tables {
namespace {

using Complex = std::complex<float>;

// Plans are immutable once made, so one of each size serves every thread.
const Fft<float>& plan(std::size_t n) {
    static const Fft<float> wave(kWaveSamples);
    return n == kWaveSamples ? wave : cycle_plan();
}

}  // namespace

const Fft<float>& cycle_plan() {
    static const Fft<float> cycle(kCycle);
    return cycle;
}

std::vector<float> cycle_of(std::span<const Bin> x, std::size_t top) {
    std::vector<Complex> buf(kCycle), out(kCycle);
    const std::size_t last = std::min({top, kBins - 1, x.empty() ? std::size_t(0) : x.size() - 1});
    for (std::size_t k = 1; k <= last; ++k) {
        // Half of the bin goes to k and its conjugate to kCycle - k, so the imaginary parts
        // cancel: a bin of (0, -1) gives a sine of amplitude 1.
        const Complex h = 0.5f * x[k];
        buf[k] = h;
        buf[kCycle - k] = std::conj(h);
    }
    plan(kCycle).inverse(buf.data(), out.data());
    std::vector<float> samples(kCycle);
    for (std::size_t n = 0; n < kCycle; ++n) samples[n] = out[n].real();
    return samples;
}

void set_from_cycle(std::span<const float> samples, std::span<Bin> x, std::size_t top) {
    const std::size_t n = samples.size() == kWaveSamples ? kWaveSamples : kCycle;
    std::vector<Complex> in(n), out(n);
    for (std::size_t i = 0; i < std::min(n, samples.size()); ++i) in[i] = Complex(samples[i], 0.0f);
    plan(n).forward(in.data(), out.data());
    const float scale = 2.0f / static_cast<float>(n);
    // An empty x gives last = 0, so nothing is written and size() - 1 cannot wrap round.
    const std::size_t last = std::min({top, n / 2 - 1, x.empty() ? std::size_t(0) : x.size() - 1});
    for (std::size_t k = 1; k <= last; ++k) x[k] = out[k] * scale;
}

}  // namespace dsp::nimb::tables
