// Sample-rate conversion of whole recordings with a windowed-sinc interpolator of our own. Depends on the
// standard library only.
#pragma once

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

}  // namespace assets
