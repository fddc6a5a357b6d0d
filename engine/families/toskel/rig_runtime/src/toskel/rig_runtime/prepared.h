// A rig made ready for the audio thread: the rig, its cabinet taps at the processor's rate, its A/B target
// section and its network runtime. Built off the audio thread; the processor swaps it in by exchanging
// pointers and copying taps, after which the same bundle carries what was swapped out. Depends on
// rig_runtime/learned_rt and rig_runtime/targets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/learned_rt.h"
#include "toskel/rig_runtime/targets.h"

namespace toskel::rig_runtime {

struct Prepared {
    rig::Rig rig;
    std::vector<float> cab;                      // taps for the processor's own channels
    std::shared_ptr<const TargetAudio> target;   // none when the rig names none or the registry lacks it
    std::unique_ptr<LearnedRt> runtime;          // none for a rig without a playable network
    std::string refusal;                         // why the rig's network does not play; empty when it does or
                                                 // the rig has none
    double cut_db = 0.0;                         // how far below its own level the rig plays (rig/bound.h)

    // [any thread but the audio thread] Builds every heavy part of a rig for a processor running at `rate`.
    // Allocates freely.
    static Prepared make(rig::Rig rig, float rate);
};

}  // namespace toskel::rig_runtime