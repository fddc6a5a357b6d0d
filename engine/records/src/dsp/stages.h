// The later stages of the processor factory: each family of processors builds its own members and answers
// none for ids it does not know. Depends on the processor interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dsp/processor.h"

namespace dsp::color {
// [main thread] retro, bassenh, tubeeq.
std::unique_ptr<Processor> create(std::string_view id);
}  // namespace dsp::color

namespace dsp::vocal_rhythm {
// [main thread] voice, resonance, rider, halftime.
std::unique_ptr<Processor> create(std::string_view id);
}  // namespace dsp::vocal_rhythm

namespace dsp::nimb::standalone {
// [main thread] The seven effects made from the flagship synthesizer's rack units.
std::unique_ptr<Processor> create(std::string_view id);
}  // namespace dsp::nimb::standalone
