// The shape in which audio moves between the asset services: one list of 32-bit float samples per channel,
// full scale 1.0, channel 0 left (or the only channel), channel 1 right.
#pragma once

#include <vector>

namespace assets {

using Channels = std::vector<std::vector<float>>;

}  // namespace assets
