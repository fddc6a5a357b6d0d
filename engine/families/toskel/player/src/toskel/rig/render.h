// Offline rendering of a whole signal through a rig, as the player would play it: the rig's network runtime
// behind its rate bridge when it has one, else a fresh amp channel with the cabinet applied by FFT
// convolution. Depends on rig/rig, rig_runtime (goal values, network runtime), amp/chan and cab.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/goal.h"
#include "toskel/rig_runtime/learned_rt.h"

namespace toskel::rig {

// [any thread but the audio thread] `input` (mono, at `rate`) played through `rig` with the nine tone knobs
// in table order (gain, bass, mid, treble, presence, tight, cab_blend, level_db, input_db); exactly as many
// samples come back, aligned with the input (a bridge's latency is run out and dropped); `cut_db` lowers the
// rig's level as the player's bound does (rig/bound.h). Allocates freely.
std::vector<float> render(const Rig& rig, std::span<const float, rig_runtime::kToneKnobs> knobs,
                          std::span<const float> input, float rate, double cut_db = 0.0);

// The same for many inputs and knob settings through one build of the rig's network and cabinet: each call
// starts from cleared running state, so it gives what render gives.  [any thread but the audio thread]
class Renderer {
public:
    Renderer(const Rig& rig, float rate);
    std::vector<float> operator()(std::span<const float, rig_runtime::kToneKnobs> knobs,
                                  std::span<const float> input, double cut_db = 0.0);

private:
    const Rig& rig_;
    float rate_;
    std::optional<rig_runtime::LearnedRt> rt_;
    std::vector<float> cab_;  // the cabinet of a rig without a network
    bool used_ = false;       // the runtime has run: the next call clears it first
};

}  // namespace toskel::rig
