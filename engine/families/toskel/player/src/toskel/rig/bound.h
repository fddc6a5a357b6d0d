// How loud a rig may play: no louder than the player's own commands make of the same material at the same
// knobs. A NAM rig is held to the rig the load command makes of its capture (its level measured by the riff,
// as when it is made); any other rig to the loudest of its instrument's starting rigs. Where a text asks for
// more (its level, its cabinet, push, drive or a learned network's own taps, alone or together), the rig's
// level plays lower by the excess, which probes rendered off the audio thread measure. Depends on
// rig/render and rig/from_nam.
#pragma once

#include <string>

#include "toskel/rig/rig.h"

namespace toskel::rig::bound {

struct Held {
    double cut_db = 0.0;  // how far below its own level the rig plays; 0 when it plays as written
    std::string told;     // names the fields that ask for more and what plays; empty when nothing is held
};

// [any thread but the audio thread] What holds the rig. The player's own rigs (starting rigs, and NAM rigs
// as the load command makes them, saved or not) pass without rendering; a NAM rig first has its capture
// levelled as the load command levels it (a few seconds of audio through the capture); any other rig is
// rendered on short probes (a tone, the built-in riff and noise, at the default and the loudest knobs) beside
// its bound. Allocates freely.
Held held(const Rig& rig);

}  // namespace toskel::rig::bound
