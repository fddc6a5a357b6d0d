// The rig around a NAM capture, kept apart from the rig document because its level is measured by rendering
// through the rig runtime. Depends on rig/rig and nam/capture.
#pragma once

#include <optional>

#include "toskel/nam/capture.h"
#include "toskel/rig/rig.h"

namespace toskel::rig {

// The rig that plays a NAM capture, levelled so the built-in riff (at -24 dB) comes out at -20 dB: its level is
// measured with the rig at 0 dB and set to the difference, within +-36 dB. With `cab` absent the instrument's
// prior cabinet follows the capture only when the capture has none of its own. Renders several seconds of audio
// through the capture, unless the rig is among the last few made (kept under a lock, the same answer either
// way).  [any thread but the audio thread]
Rig from_nam(nam::Capture capture, Instrument instrument, std::optional<bool> cab);

}  // namespace toskel::rig
