// The reverb's parameter rows, apart from its record so that code which embeds the processor or names its
// rows can check its keys when compiling (dsp/row_key.h).
#pragma once

#include <string_view>

#include "dsp/processor.h"

namespace dsp::records::rows {

// Lists the reverb's controls as constant rows: key, unit, help text, lowest value, highest value
// and default. `algo` decides what sets the tail: in classic (0) it is `size`, in the other
// algorithms `decay_s`, so the default plate starts with a 1.8 s decay. A `predelay_sync` above 0
// replaces `predelay_ms`: 0.25 beats at 120 BPM gives 125 ms, while the default 0 leaves the 20 ms
// in force. `high_cut` starts at its upper limit, which means off.
inline constexpr ParamSpec kReverbParams[] = {
    {"size", "",
     "room dimensions: bigger spaces have sparser, later echoes (in classic it also sets the decay)", 0, 1, 0.6},
    {"damping", "", "how much faster the highs die than the lows", 0, 1, 0.4},
    {"predelay_ms", "ms",
     "gap before the reverb starts, keeps the dry sound clear (when predelay_sync is 0)", 0, 500, 20},
    {"low_cut", "Hz", "high-pass on the reverb: keeps the low end clean", 20, 1000, 200},
    {"width", "", "stereo width of the reverb", 0, 1, 1},
    {"mix", "", "dry/wet (use 1.0 on a send bus)", 0, 1, 0.2},
    {"algo", "enum",
     "0 classic (the original), 1 plate, 2 hall, 3 room, 4 chamber, 5 space (huge, evolving, very long)", 0, 5, 1},
    {"decay_s", "s", "time for the tail to fall 60 dB (not used by classic, where size sets it)", 0.1, 100, 1.8},
    {"predelay_sync", "beats",
     "pre-delay locked to the tempo in beats (0.25 = 1/16, 0.125 = 1/32); 0 = use predelay_ms", 0, 1, 0},
    {"high_cut", "Hz", "low-pass on the reverb: darker, further away; 20 kHz = off", 1000, 20000, 20000},
    {"mod_depth", "", "movement in the tail: smooths metallic ringing, chorus-like when high", 0, 1, 0.3},
    {"mod_rate", "Hz", "speed of that movement", 0.05, 5, 0.6},
    {"early", "", "early reflections against the tail: 0 tail only, 0.5 both, 1 reflections only", 0, 1, 0.5},
    {"duck", "", "reverb ducks while the dry signal plays and blooms in the gaps (1 = up to 24 dB)", 0, 1, 0},
};

}  // namespace dsp::records::rows
