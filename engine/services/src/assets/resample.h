// Sample-rate conversion of whole recordings with a windowed-sinc interpolator of our own. Depends on the
// standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "assets/channels.h"

namespace assets {

// [any thread] Converts the channels from from_rate to to_rate (Hz). Rates less than 0.5 Hz apart, or a
// ratio to_rate / from_rate that is not finite or lies outside 1/256 to 256, give the channels back unchanged.
// Otherwise every channel comes out with exactly round(L * to_rate / from_rate) samples, L being the length
// of the first channel, aligned so that output sample k is the input at time k / ratio. Expects at least one
// channel and none shorter than the first; the samples a shorter channel lacks count as 0.
//
// The interpolator: 128 taps of sinc cut off at 0.95 of the lower rate's Nyquist frequency, shaped by the
// square of the four-term Blackman-Harris window, from a table oversampled 128 times and read with linear
// interpolation; input in chunks of 4096 frames, output delay round-down(128 * ratio / 2) samples.
Channels resample(Channels channels, double from_rate, double to_rate);

// [any thread] The same converter fed in pieces of any length, for a recording too long to hold: what it gives
// does not depend on how the input was cut, and is what resample() makes of the whole (sample for sample).
class Resampler {
public:
    // None where resample() gives the channels back unchanged (rates less than 0.5 Hz apart, a ratio outside
    // 1/256 to 256, no channel).
    static std::unique_ptr<Resampler> make(double from_rate, double to_rate, std::size_t channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    // Takes `frames` frames of each channel (in[c] points at channel c's) and appends the outputs they complete
    // to out[c] (out has a list per channel).
    void push(const float* const* in, std::size_t frames, Channels& out);
    // The input has ended: appends the rest, so that out has had output_length(frames pushed) in all.
    void finish(Channels& out);
    // How many outputs `frames` input frames give: round(frames * to_rate / from_rate).
    static std::uint64_t output_length(std::uint64_t frames, double from_rate, double to_rate);

private:
    struct Converter;
    Resampler() = default;
    void hand_over(Channels& out, std::uint64_t limit);

    static constexpr std::uint64_t kUnset = UINT64_MAX;
    std::unique_ptr<Converter> converter_;
    double from_ = 0, to_ = 0;
    Channels made_;                     // the converter's outputs, on their way out
    std::uint64_t delay_left_ = kUnset;  // the converter's first outputs not yet dropped
    std::uint64_t pushed_ = 0, given_ = 0;
};

}  // namespace assets
