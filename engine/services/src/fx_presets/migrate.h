// Moves the mono/duo synthesizer's presets and favourites from its old kind name "floomar" to "sorva".
#pragma once

namespace fx_presets {

// [any thread, not the audio thread] Moves every readable preset of presets/floomar that has no namesake in
// presets/sorva there (type "sorva", octave rows added by dsp::sorva::legacy::upgrade_user_params), removing the
// old file once the new one is written and the old folder once it is empty; then appends the old favourites
// list, renamed presets mapped to their new names, to presets/sorva-favourites.txt and removes the old list.
// What cannot be moved stays and is tried again by the next call. Reports nothing; does nothing when there is
// nothing old.
void migrate_legacy();

}  // namespace fx_presets
