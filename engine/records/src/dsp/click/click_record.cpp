// Built-in record of the metronome click.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The upper bound of `sound` is the last index, so four sounds run from 0 to 3, and a fifth needs
// both a higher bound and a longer help text. Going by the rows' own wording, the defaults put a
// beat at -6 dB and the accented first beat at -6 + 6 = 0 dB, before the fader.
constexpr ParamSpec kClickParams[] = {
    {"sound", "enum",
     "0 Beep (sine, like the transport metronome), 1 Wood (wood block), 2 Tick (short and bright, cuts through loud "
     "headphones), 3 Bell (low clang)",
     0, 3, 0},
    {"accent", "bool", "1 = the first beat of every bar is louder and higher", 0, 1, 1},
    {"accent_db", "dB", "how much louder the first beat of the bar is", 0, 12, 6},
    {"subdivision", "",
     "clicks per beat: 1 beats only, 2 eighths in 4/4, 3 triplets, 4 sixteenths (subdivisions are quieter)", 1, 4, 1},
    {"level_db", "dB", "level of a beat click (the fader comes after this)", -36, 6, -6},
};

// `instrument` has to be set here, as the effect records leave it at its default.
constexpr BuiltinInfo kClickInfo{
    .id = "click",
    .name = "Click",
    .help =
        "The metronome as a track: a click on every beat of the session's tempo and meter maps (an eighth-note click "
        "in 17/8, the bar's first beat accented), with its own fader, mute, solo, inserts and output. Shape it with "
        "its parameters (sound beep/wood/tick/bell, accent, subdivision).",
    .params = kClickParams,
    .instrument = true,
};

}  // namespace

const BuiltinInfo& click() { return kClickInfo; }

}  // namespace dsp::records
