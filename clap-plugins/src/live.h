// A processor ready for, or owned by, the audio thread, and the four rings that carry such objects between
// the main thread and the audio thread. Depends on the processor interface and the SPSC ring.
#pragma once

#include <memory>
#include <vector>

#include "dsp/processor.h"
#include "rt/spsc_ring.h"

namespace plugin {

struct LiveProcessor {
    std::unique_ptr<dsp::Processor> processor;
    dsp::ParamMap params;   // the full map it was last given; kept up to date by the audio thread
    // Where each parameter-table row's value sits in `params`, by row index (null for a row the map lacks):
    // filled on the main thread (rt::index_values), so the audio thread sets values without looking keys up.
    std::vector<double*> slots;
    bool sidechain = false;  // the external-sidechain switch is on
    bool ring_out = false;   // the processor it replaces keeps sounding as a tail
    bool offline = false;    // built for the host's offline rendering (an export): nothing waits for the audio
};

using LiveBox = std::unique_ptr<LiveProcessor>;
using PrebuiltBox = std::unique_ptr<dsp::Prebuilt>;

inline constexpr std::size_t kRingCapacity = 8;

// The four rings of one activation: new builds and prebuilt objects go to the audio thread, what it is done
// with comes back. Each ring has exactly one producing and one consuming thread.
struct Rings {
    rt::SpscRing<LiveBox, kRingCapacity> builds;     // main -> audio
    rt::SpscRing<LiveBox, kRingCapacity> retired;    // audio -> main
    rt::SpscRing<PrebuiltBox, kRingCapacity> prebuilt;   // main -> audio
    rt::SpscRing<PrebuiltBox, kRingCapacity> displaced;  // audio -> main
};

}  // namespace plugin
