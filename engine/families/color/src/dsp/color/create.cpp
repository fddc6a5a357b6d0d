#include "dsp/stages.h"

namespace dsp::color {

std::unique_ptr<Processor> create(std::string_view id) {
    // The processors of this family (retro, bassenh, tubeeq) are not part of the engine yet.
    (void)id;
    return nullptr;
}

}  // namespace dsp::color
