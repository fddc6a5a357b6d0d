// Building a network from a capture whose weights are already decoded (the reader has them at hand).
// Depends on the standard library.
#pragma once

#include <span>

#include "toskel/nam/net.h"

namespace toskel::nam {

// Net::build after its weight decoding step.  [any thread but the audio thread]
Result<Net> build_net(const Capture& capture, std::span<const float> weights);

}  // namespace toskel::nam
