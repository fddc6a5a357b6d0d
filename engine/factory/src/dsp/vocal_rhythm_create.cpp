/*
 * Passes four listed ids on to dsp::create and answers null for any other id, registered or not.
 */
#include <string_view>

#include "dsp/factory.h"

namespace dsp::vocal_rhythm {

std::unique_ptr<Processor> create(std::string_view id) {
    for (std::string_view own : {"voice", "resonance", "rider", "halftime"}) {
        if (id == own) return dsp::create(id);
    }
    return nullptr;
}

}  // namespace dsp::vocal_rhythm
