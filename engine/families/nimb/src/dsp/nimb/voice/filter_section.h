// A flagship voice's filter section: the settings of its two filters from the filter1_ and filter2_ rows, and
// the serial or parallel combination of its three buses (filter 1, filter 2, direct) with filter_balance.
// Depends on the filter, the shared record and the voice's modulation.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/voice/shared.h"
#include "dsp/nimb/voice/voice_mod.h"

namespace dsp::nimb::voice {

inline constexpr std::size_t kMaxBlock = 64;  // frames in a control block at most

struct StereoBus {
    std::array<float, kMaxBlock> l{}, r{};
};

// Bus 0 feeds filter 1, bus 1 filter 2, bus 2 skips the filters.
using Buses = std::array<StereoBus, 3>;

// [audio thread] The settings of filter f (0 or 1) for this voice; pitch is the glided note, which moves the
// cutoff by the keytrack row (one octave per octave around C4 at 1).
filter::Settings filter_settings(const Shared& shared, const VoiceMod& mod, std::size_t f, float pitch) noexcept;

// [audio thread] Filters the buses (in place) and writes their combination, n frames, into out.
void run_filters(const Shared& shared, const VoiceMod& mod, float pitch, std::array<filter::Filter, 2>& filters,
                 Buses& buses, StereoBus& out, std::size_t n) noexcept;

}  // namespace dsp::nimb::voice
