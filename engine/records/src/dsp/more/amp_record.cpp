// Built-in record of the amp simulator.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Lists the amp's controls with their ranges and defaults as compile-time data, which amp() hands
// out inside one constant record. The default output level of -10 dB sits against a default preamp
// gain of 24 dB, so a change to one default calls for a look at the other.
constexpr ParamSpec kAmpParams[] = {
    {"model", "enum", "0 clean, 1 crunch, 2 high gain", 0, 2, 1},
    {"gain_db", "dB", "preamp gain", 0, 48, 24},
    {"bass", "dB", "tone stack bass", -12, 12, 0},
    {"mid", "dB", "tone stack mid", -12, 12, 0},
    {"treble", "dB", "tone stack treble", -12, 12, 0},
    {"presence", "dB", "presence (4 kHz)", -12, 12, 0},
    {"cab", "bool", "speaker cabinet on/off", 0, 1, 1},
    {"level_db", "dB", "output level", -36, 12, -10},
};

constexpr BuiltinInfo kAmpInfo{
    .id = "amp",
    .name = "Amp",
    .help =
        "Guitar/bass amp simulator with cabinet. model 0 clean, 1 crunch, 2 high gain. Put it first on a DI guitar or "
        "bass; also useful subtly on vocals or keys for grit.",
    .params = kAmpParams,
};

}  // namespace

const BuiltinInfo& amp() { return kAmpInfo; }

}  // namespace dsp::records
