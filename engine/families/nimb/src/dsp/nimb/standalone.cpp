#include "dsp/stages.h"

namespace dsp::nimb::standalone {

std::unique_ptr<Processor> create(std::string_view id) {
    // The seven effects made from the rack units are not part of the engine yet, so none can be built.
    (void)id;
    return nullptr;
}

}  // namespace dsp::nimb::standalone
