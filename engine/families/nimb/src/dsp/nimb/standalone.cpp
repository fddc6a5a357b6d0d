#include "dsp/nimb/fx/standalone.h"

#include "dsp/nimb/fx/voice_filter_units.h"
#include "dsp/stages.h"

namespace dsp::nimb::standalone {

std::unique_ptr<Processor> create(std::string_view id) {
    // The auto-wah runs on the voice filter, which the rack's own layer cannot see; it is wrapped here.
    if (id == "autowah") {
        return std::make_unique<fx::Standalone>(std::make_unique<fx::Wah>(), builtin_info(id)->params);
    }
    return fx::make_standalone(id);
}

}  // namespace dsp::nimb::standalone
