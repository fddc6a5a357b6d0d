/*
 * Convolves by overlap-add: h is transformed once, then each block of x is transformed, multiplied
 * by that spectrum, transformed back and added to the output from the block's own start.
 */
#include "toskel/cab/convolve.h"

#include <algorithm>
#include <bit>
#include <complex>

#include "dsp/fft.h"

namespace toskel::cab {

std::vector<float> convolve(std::span<const float> x, std::span<const float> h) {
    if (h.empty()) return {x.begin(), x.end()};
    if (x.empty()) return {};
    using C = std::complex<float>;
    // A block convolved with h spans block + h.size() - 1 samples, less than size, so the circular
    // product never wraps onto itself: 3000 taps give a block of 8192 and a size of 16384.
    const std::size_t block = std::max<std::size_t>(4096, std::bit_ceil(2 * h.size()));
    const std::size_t size = 2 * block;
    const dsp::Fft<float> fft(size);

    std::vector<C> buf(size), spec(size), resp(size);
    std::copy(h.begin(), h.end(), buf.begin());
    fft.forward(buf.data(), resp.data());

    // Overlap-add with room for the last block's tail; only the first x.size() samples are kept.
    std::vector<float> out(x.size() + size, 0.0f);
    const float scale = 1.0f / float(size);
    for (std::size_t start = 0; start < x.size(); start += block) {
        const std::size_t count = std::min(block, x.size() - start);
        std::fill(buf.begin(), buf.end(), C());
        std::copy(x.begin() + start, x.begin() + start + count, buf.begin());
        fft.forward(buf.data(), spec.data());
        for (std::size_t k = 0; k < size; ++k) spec[k] *= resp[k];
        fft.inverse(spec.data(), buf.data());
        for (std::size_t i = 0; i < size; ++i) out[start + i] += buf[i].real() * scale;
    }
    out.resize(x.size());
    return out;
}

}  // namespace toskel::cab
