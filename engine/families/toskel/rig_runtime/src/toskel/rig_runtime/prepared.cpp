/*
 * Gathers a rig's cabinet taps, target and network runtime into one bundle, keeping the reason
 * when a network is refused.
 */
#include "toskel/rig_runtime/prepared.h"

#include "toskel/cab/min_phase.h"
#include "toskel/rig/played.h"

namespace toskel::rig_runtime {

Prepared Prepared::make(rig::Rig rig, float rate) {
    Prepared p;
    p.cab = cab::min_phase(rig::played::cab_db(rig.cab_db), cab::cab_len(rig.instrument == rig::Instrument::bass, rate), rate);
    if (rig.target) p.target = target_get(*rig.target);
    if (auto rt = LearnedRt::make(rig, rate, &p.refusal)) p.runtime = std::make_unique<LearnedRt>(std::move(*rt));
    // Moved last, because the steps above still read the rig.
    p.rig = std::move(rig);
    return p;
}

}  // namespace toskel::rig_runtime
