// Built-in record of the frequency shifter, the rack's shifter unit as an effect of its own.
#include "dsp/records.h"

namespace dsp::records {
namespace {

constexpr ParamSpec kParams[] = {
    {"shift_hz", "Hz", "shift every partial by this many Hz (not a pitch shift). Small values = endless phasing", -2000,
     2000, 20},
    {"mode", "enum", "0 frequency shift, 1 ring modulator", 0, 1, 0},
    {"feedback", "", "feedback", 0, 0.9, 0},
    {"spread", "", "1 = the right channel shifts the opposite way", 0, 1, 0},
    {"mix", "", "dry/wet", 0, 1, 0.5},
};

constexpr BuiltinInfo kInfo{
    "shifter",
    "Frequency Shifter",
    "Frequency shifter / ring modulator. A few Hz gives endless barber-pole phasing; hundreds make metallic, "
    "inharmonic tones.",
    kParams,
    false,
};

}  // namespace

const BuiltinInfo& shifter() { return kInfo; }

}  // namespace dsp::records
