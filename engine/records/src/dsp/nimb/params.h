// Row layout of the flagship synthesizer's parameter table and access to its rows. A row's position in the
// table is its parameter index everywhere in the synthesizer (parameter arrays, set_param_real, modulation
// destinations).
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/processor.h"

namespace dsp::nimb {

inline constexpr std::size_t kNumRows = 495;

// First row of each family; repeated families also give the rows each member takes and the member count.
inline constexpr std::size_t kGlobalRow = 0;
inline constexpr std::size_t kOscRow = 19, kOscStride = 18, kNumOscs = 3;
inline constexpr std::size_t kSubRow = 73;
inline constexpr std::size_t kNoiseRow = 79;
inline constexpr std::size_t kFilterRow = 86, kFilterStride = 8, kNumFilters = 2;
inline constexpr std::size_t kEnvRow = 102, kEnvStride = 8, kNumEnvs = 4;
inline constexpr std::size_t kLfoRow = 134, kLfoStride = 25, kNumLfos = 4;
inline constexpr std::size_t kLfoStepOffset = 9, kNumLfoSteps = 16;  // lfoN_s1 .. lfoN_s16
inline constexpr std::size_t kModRow = 234, kModStride = 4, kNumMods = 32;
inline constexpr std::size_t kRackRow = 362, kNumUnits = 17;

// Where each rack unit's rows start, counted from kRackRow, in unit order; the last entry is the end of the
// rack. A unit's first row switches it on, its second places it in the chain, the rest are its settings.
inline constexpr std::array<std::size_t, kNumUnits + 1> kUnitStart = {0,  8,  14, 21, 29,  36,  45,  55,  66,
                                                                      74, 86, 91, 98, 105, 112, 115, 125, 133};

static_assert(kRackRow + kUnitStart[kNumUnits] == kNumRows);

// The rows in parameter order. Built once on first use (any thread may be first); the rows and the texts
// they point at stay valid until the process ends.
std::span<const ParamSpec> rows();

}  // namespace dsp::nimb
