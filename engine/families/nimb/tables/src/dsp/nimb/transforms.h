// Between spectra and cycles: the transforms the bank, the builders and the recipes share. Depends on
// dsp/nimb/tables.h and the FFT block.
#pragma once

#include <span>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nimb/tables.h"

namespace dsp::nimb::tables {

// [any thread] The transform of kCycle points. Plans are immutable once made, so one serves every thread.
const Fft<float>& cycle_plan();

// [any thread] The kCycle samples of one cycle of X, harmonics 1 up to min(1023, top) (bins beyond the
// spectrum count as 0).
std::vector<float> cycle_of(std::span<const Bin> x, std::size_t top = kBins - 1);

// [any thread] Sets X[k] for k = 1..min(top, X.size() - 1) from one cycle of kCycle or kWaveSamples samples:
// the forward transform times 2 / samples, so a sine of amplitude A at harmonic k becomes (0, -A). X[0] and
// bins above `top` are left alone.
void set_from_cycle(std::span<const float> samples, std::span<Bin> x, std::size_t top = kBins - 1);

}  // namespace dsp::nimb::tables
