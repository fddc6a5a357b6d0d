// Built-in record of the vocoder.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Control rows for the vocoder, published with its port and editor sizes by the record below.
// Choices listed without numbers count from 0 in the order given, so the defaults are harmony
// (notes 3), triad (chord 3) and super (wave 3); inserting a name in the middle would shift the
// later ones. The scale list runs from major at 0 to melodic_minor at 12, matching its limit.
// low_hz ends at 500 and high_hz starts at 2000, so within these limits the band range cannot turn
// upside down and spans at least 1500 Hz.
constexpr ParamSpec kVocoderParams[] = {
    {"carrier", "enum",
     "what speaks: synth (the built-in one) or sidechain (another track, routed to the Carrier input; falls back to the "
     "synth while nothing is routed)",
     0, 1, 0},
    {"notes", "enum",
     "where the synth's notes come from: follow (the voice's own pitch, on the key), chord (one held chord on root), "
     "midi (played live, or another track's notes via midi_from), harmony (chords from the key that change only when "
     "the sung note leaves the chord: steady under any voice)",
     0, 3, 3},
    {"chord", "enum",
     "what is stacked on each note in follow and chord: unison, octave, fifth, triad, seventh, open. Triads and "
     "sevenths are built from the key's own notes",
     0, 5, 3},
    {"root", "note", "the note the held chord sits on (notes = chord)", 24, 84, 48},
    {"octave", "oct", "moves the carrier up or down whole octaves", -2, 2, 0},
    {"snap", "", "follow: 1 lands every sung note on the key (the robot), 0 glides exactly with the voice", 0, 1, 1},
    {"glide_ms", "ms", "how fast the carrier moves between notes", 1, 500, 25},
    {"follow_project", "bool", "use the project's key and scale", 0, 1, 1},
    {"key", "enum", "root of the scale, C = 0 (when not following the project)", 0, 11, 0},
    {"scale", "enum",
     "major, minor, chromatic, dorian, phrygian, lydian, mixolydian, locrian, major_pentatonic, minor_pentatonic, "
     "blues, harmonic_minor, melodic_minor",
     0, 12, 0},
    {"wave", "enum", "synth wave: saw, square, pulse (narrow, reedy, the most readable), super (five detuned saws)", 0,
     3, 3},
    {"detune", "", "spread of the unison voices", 0, 1, 0.3},
    {"noise", "", "breath: crossfades the synth toward noise; 1 is a pure whisper with no notes in it", 0, 1, 0.04},
    {"bands", "bands", "how many bands: 8-12 is the vintage robot, 20 and up reads like speech", 8, 32, 20},
    {"low_hz", "Hz", "bottom of the band range", 50, 500, 90},
    {"high_hz", "Hz", "top of the band range", 2000, 16000, 9000},
    {"formant", "st",
     "slides the voice's shape up (smaller, younger) or down (bigger, darker) without changing the notes", -12, 12, 0},
    {"sharpness", "", "how narrow each band is: low is smooth and blurred, high rings", 0, 1, 0.5},
    {"clarity", "",
     "levels the carrier band by band so the words come through whatever the carrier is; 0 keeps the carrier's own "
     "tone",
     0, 1, 0.6},
    {"consonants", "", "noise takes over from the carrier on S, T, K and breaths", 0, 1, 0.6},
    {"attack_ms", "ms", "how fast the bands open", 0.5, 100, 3},
    {"release_ms", "ms", "how fast they close; long smears the words into a pad", 5, 2000, 60},
    {"freeze", "bool", "hold the vowel that is sounding now", 0, 1, 0},
    {"gate_db", "dB", "voice level under which the carrier shuts (keeps spill and room noise from playing it)", -90,
     -20, -60},
    {"tilt_db", "dB", "tone: darker below 0, brighter above", -12, 12, 0},
    {"width", "", "spreads neighbouring bands left and right", 0, 1, 0.35},
    {"mix", "", "dry voice to vocoded", 0, 1, 1},
    {"output_db", "dB", "output level", -24, 24, 0},
};

// Besides the rows, this entry declares a carrier sidechain port and its own editor panel. The
// port is needed for carrier 1, which takes its sound from another track; with nothing routed
// there, the built-in synth goes on playing. Designated initializers have to follow the order in
// which the members are declared, so keep sidechain ahead of editor when adding fields. The
// preferred editor size of 1040 by 640 has to stay at or above the minimum of 820 by 500, or the
// panel would ask to open smaller than it allows.
constexpr BuiltinInfo kVocoderInfo{
    .id = "vocoder",
    .name = "Dravi",
    .help =
        "Vocoder with its own synth: the track's voice shapes a carrier so the carrier speaks the words. Put it on "
        "the vocal track. notes: harmony (chords from the key that move only when the melody leaves them, steady on "
        "any voice), follow (the carrier takes every sung note onto the key and stacks a chord on it: for clean, "
        "tuned leads), chord (one held chord on root), midi (notes played into it, from another track or live). "
        "carrier sidechain uses another track (a pad, a guitar) as the carrier instead: route it to the Carrier "
        "input. 8-32 bands, formant shift, clarity (carrier levelling), consonants (noise on S/T/K), freeze, gate, "
        "width. No latency, so it can be sung through live.",
    .params = kVocoderParams,
    .sidechain = SidechainPort::carrier,
    .editor = {.panel = Panel::vocoder, .preferred = {1040, 640}, .minimum = {820, 500}},
};

}  // namespace

// Callers share one record, and its const type keeps them from changing it.
const BuiltinInfo& vocoder() { return kVocoderInfo; }

}  // namespace dsp::records
