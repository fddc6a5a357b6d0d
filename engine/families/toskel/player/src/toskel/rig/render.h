// Offline rendering of a whole signal through a rig, as the player would play it: the rig's network runtime
// behind its rate bridge when it has one, else a fresh amp channel with the cabinet applied by FFT
// convolution. Depends on rig/rig, rig_runtime (goal values, network runtime), amp/chan and cab.
#pragma once

#include <span>
#include <vector>

#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/goal.h"

namespace toskel::rig {

// [any thread but the audio thread] `input` (mono, at `rate`) played through `rig` with the nine tone knobs
// in table order (gain, bass, mid, treble, presence, tight, cab_blend, level_db, input_db); exactly as many
// samples come back, aligned with the input (a bridge's latency is run out and dropped). Allocates freely.
std::vector<float> render(const Rig& rig, std::span<const float, rig_runtime::kToneKnobs> knobs,
                          std::span<const float> input, float rate);

}  // namespace toskel::rig
