// What a new processor is handed, through install_prebuilt, when it takes the place of another of the same
// plug-in: a note effect's, so that no note the other sent is left without its note-off; an effect's built while
// active, which answers true only when it carries on exactly what the other plays (the other then stops without
// fading out behind it). Depends on the processor interface.
#pragma once

#include "dsp/processor.h"

namespace dsp {

struct Handover final : Prebuilt {
    Processor* previous = nullptr;
    // True when the new processor goes on in the same stream (a state load or rebuild while active): it may
    // carry on what the other sounds. False after a deactivation: what the other left sounding ends at the
    // start of the new one's next call.
    bool same_stream = true;
};

}  // namespace dsp
