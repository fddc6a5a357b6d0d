// Bringing the mono/duo synthesizer's user data of its old kind name "floomar" up to date: two factory presets
// that were renamed, the kind name itself, and parameter sets written before the oscillators had octave rows.
// Depends on the parameter map type only (dsp/processor.h).
#pragma once

#include <string>
#include <string_view>

#include "dsp/processor.h"

namespace dsp::sorva::legacy {

// [any thread] The present name of a preset: "Sorva Organ" became "Hearth Organ" and "Clavinet Bite" became
// "Clav Bite" (compared without regard to ASCII case and to white space at the ends); any other name comes back
// exactly as given, untrimmed.
std::string preset_name(std::string_view name);

// [any thread] The present preset type: the seven bytes "floomar" in any ASCII case give "sorva"; any other text
// comes back unchanged.
std::string canonical_ty(std::string_view ty);

// [any thread] Adds osc1_octave, osc2_octave and osc3_octave with the value 1 (16', not the rows' default 8')
// where the map has no entry for them; every other entry stays as it is.
void upgrade_user_params(ParamMap& params);

}  // namespace dsp::sorva::legacy
