// Row numbers and fixed seeds the flagship synthesizer's processor reads directly. Depends on the row table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/nimb/params.h"

namespace dsp::nimb::synth {

// Global rows.
inline constexpr std::size_t kLevel = 0, kVoicesRow = 1, kMode = 2, kGlideMs = 3, kGlideLegato = 4,
                             kMacro1 = 11, kChaosRate = 15, kMonoBelow = 17, kSoftClip = 18;
// Offsets in an oscillator's rows and in an LFO's rows.
inline constexpr std::size_t kOscTable = 1;
inline constexpr std::size_t kLfoRate = 1, kLfoSync = 2, kLfoRetrig = 3, kLfoPoly = 4;

// The shared record's fourth table: factory table 0, played by an empty user slot (and by the sub).
inline constexpr std::size_t kFallback = 3;

inline constexpr std::uint32_t kLfoSeed = 0x12345678u;  // each shared LFO's generator at reset
inline constexpr std::uint32_t kNoteSeed = 0x2f6e2b1du;  // the note-on generator at reset

}  // namespace dsp::nimb::synth
