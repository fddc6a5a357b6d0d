#include "dsp/nimb/fx/standalone.h"
#include "dsp/stages.h"

namespace dsp::nimb::standalone {

std::unique_ptr<Processor> create(std::string_view id) { return fx::make_standalone(id); }

}  // namespace dsp::nimb::standalone
