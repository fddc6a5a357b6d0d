// Row layout of the mono/duo synthesizer's parameter table and access to its rows. A row's position in the
// table is its parameter index everywhere in the synthesizer (the processor keeps one value per row, in row
// order, and set_param_real receives row numbers).
#pragma once

#include <cstddef>
#include <span>

#include "dsp/processor.h"

namespace dsp::sorva {

inline constexpr std::size_t kNumRows = 195;

// First row of each family; repeated families also give the rows each member takes and the member count.
inline constexpr std::size_t kGlobalRow = 0;
inline constexpr std::size_t kOscRow = 12;    // oscillators, sub and noise
inline constexpr std::size_t kMixerRow = 33;  // mixer and filter
inline constexpr std::size_t kEnvRow = 47;    // filter envelope, then the amp envelope
inline constexpr std::size_t kLfoRow = 59, kLfoStride = 4, kNumLfos = 2;
inline constexpr std::size_t kModRow = 67, kModStride = 4, kNumMods = 6;
inline constexpr std::size_t kArpRow = 91;  // arpeggiator and sequencer settings
inline constexpr std::size_t kStepRow = 104, kStepStride = 5, kNumSteps = 16;
inline constexpr std::size_t kOutRow = 184;  // output drive, tape delay, spring reverb

// The rows in parameter order. Built once on first use (any thread may be first); the rows and the texts
// they point at stay valid until the process ends.
std::span<const ParamSpec> rows();

}  // namespace dsp::sorva
