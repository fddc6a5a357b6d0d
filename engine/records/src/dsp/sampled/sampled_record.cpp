// Built-in record of the sampled-instrument player.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Describes the sampled-instrument player to the rest of the program as constant data. The
// parameter rows feed the record below them, and one accessor hands that record out by reference.
// Some rows depend on others: `slide_ms` has an effect only while `legato` is 1, and `string_lock`
// and `chan_strings` concern fretted instruments only. Strings count from 1, the highest, which
// leaves 0 in `string_lock` free to mean that the player chooses.
constexpr ParamSpec kSampledParams[] = {
    {"level_db", "dB", "output level", -36, 12, 0},
    {"tone", "", "tilt EQ around 700 Hz: -1 dark (lows up, highs down 6 dB), 0 as recorded, 1 bright", -1, 1, 0},
    {"release_ms", "ms", "how long a note takes to die away after it is let go (60 dB)", 5, 2000, 120},
    {"legato", "bool",
     "overlapping notes on one string play as hammer-ons / pull-offs / slides (fretted); 0 = every note is plucked", 0,
     1, 1},
    {"slide_ms", "ms",
     "legato without a recorded transition: 0 = the new note starts without its pluck; above 0 the ringing note slides "
     "there over this time",
     0, 400, 0},
    {"release_noise", "", "level of the recorded release sounds at note-off (string release, finger off the string)", 0,
     1, 0.5},
    {"fret_noise", "", "level of fret and slide noises when the hand moves along the neck", 0, 1, 0.4},
    {"humanize", "", "random timing (up to 6 ms late), velocity and a few cents of pitch per note; 0 = exact", 0, 1, 0},
    {"vel_curve", "",
     "velocity response: -1 soft (needs harder playing for the loud layers), 0 linear, 1 hard (loud layers come early)",
     -1, 1, 0},
    {"string_lock", "enum",
     "fretted: 0 = the player picks strings; 1..N = every note on that string (1 = highest string)", 0, 8, 0},
    {"chan_strings", "bool",
     "fretted: MIDI channels 1..N play strings 1..N (1 = highest string), for string-per-channel controllers", 0, 1, 0},
    {"blend", "",
     "instruments recorded with two outputs (DI and amp, close and room): 0 the first only, 1 the second only, between "
     "= a mix",
     0, 1, 0},
};

// The help text names the parameters by hand, in row order, so a row that is added, renamed or
// removed above has to be changed here too. Designated initializers must keep the order in which
// BuiltinInfo declares its fields.
constexpr BuiltinInfo kSampledInfo{
    .id = "sampled",
    .name = "Lumo",
    .help =
        "Lumo, the signature sampled-instrument player: plays real recorded instruments from the instrument library "
        "(instrument folders of recorded samples). A new instance plays the first instrument of the instruments "
        "folder by name, and a saved state keeps the one it played; an articulation is picked by playing its "
        "keyswitch note. Fretted instruments pick "
        "strings like a player (hand position, low-fret bias), keep each string monophonic, and turn overlapping "
        "notes into hammer-ons, pull-offs and slides. Parameters: level_db, tone, release_ms, legato, "
        "slide_ms, release_noise, fret_noise, humanize, vel_curve, string_lock, chan_strings, blend.",
    .params = kSampledParams,
    .instrument = true,
};

}  // namespace

// The record is a compile-time constant, so the reference stays good for the whole run and no
// first call has to build anything.
const BuiltinInfo& sampled() { return kSampledInfo; }

}  // namespace dsp::records
