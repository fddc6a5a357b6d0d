#include "dsp/stages.h"

namespace dsp::vocal_rhythm {

std::unique_ptr<Processor> create(std::string_view id) {
    // The processors of this family (voice, resonance, rider, halftime) are not part of the engine yet.
    (void)id;
    return nullptr;
}

}  // namespace dsp::vocal_rhythm
