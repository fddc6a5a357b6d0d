// How edits reach the EQ's parameter map, and how maps of the older three-bell format with fixed cut and shelf
// filters are upgraded to the 24-band map. Runs in command handling, never on the audio thread. Depends on
// band_params and core results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dsp/eq/band_params.h"

namespace dsp::eq {

// [main thread] Every EQ key with its row default.
ParamMap defaults();

// [any thread] True for a map without b1_on (an empty one too) or holding any of the older filter keys.
bool needs_migration(const ParamMap& map);

// [main thread] Replaces the map by the upgraded 24-band map: EQ keys are kept, the older bells become bands
// 1-3 and the older cut and shelf filters bands 4-7.
void migrate(ParamMap& map);

// [main thread] The band an older filter key addresses: the first band that is on and of the kind, else the
// preferred band when free (set up as the kind unless it already is), else the first free band (set up).
// Never switches a band on. Errs when every band is on.
core::Result<std::size_t> legacy_band(ParamMap& map, std::uint8_t kind, std::size_t preferred, double freq);

// [main thread] Applies edits (band keys, global keys, older filter keys) in key order; setting any band
// property turns the band on unless the same edits set its on key. On an error the edits before it stay.
core::Status merge(ParamMap& present, const ParamMap& edits);

// [any thread] The message for a key the EQ does not know, listing the valid ones.
std::string unknown(std::string_view key);

}  // namespace dsp::eq
