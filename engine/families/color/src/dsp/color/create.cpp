/*
 * Makes a new processor for a plug-in id and hands its ownership to the caller; ids match exactly,
 * and others give null.
 */
#include <memory>

#include "dsp/color/bassenh/bassenh.h"
#include "dsp/color/retro/retro.h"
#include "dsp/color/tubeeq/tubeeq.h"
#include "dsp/stages.h"

namespace dsp::color {

std::unique_ptr<Processor> create(std::string_view id) {
    if (id == "retro") return std::make_unique<retro::Retro>();
    if (id == "tubeeq") return std::make_unique<tubeeq::TubeEq>();
    if (id == "bassenh") return std::make_unique<bassenh::BassEnh>();
    return nullptr;
}

}  // namespace dsp::color
