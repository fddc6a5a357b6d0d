// What the capture reader and the network builder return: the engine's value-or-error-text result.
#pragma once

#include "core/result.h"

namespace toskel::nam {

using core::Error;
using core::Result;

}  // namespace toskel::nam
