// Built-in record of the chord generator.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Control rows for the chord generator; the defaults give A dorian (key 9, scale 4). Scale numbers
// are this table's own: 4 is dorian here but phrygian in the vocoder's list, so do not carry them
// across. Zero leaves voices, register, range_lo and range_hi to the set, but for bass 0 means off
// and -1 is the set's choice. The two trigger octaves start at base_note: 48 covers 48-59 and
// 60-71, and the limit of 104 ends at 127, the highest MIDI note. The pads need 7 + 5 + 4 = 16
// notes, 36 to 51.
constexpr ParamSpec kMarluneParams[] = {
    {"key", "enum", "tonic as a pitch class: 0 C, 1 C#/Db, 2 D ... 9 A, 10 Bb, 11 B (a host's parameter box takes the names)", 0, 11,
     9},
    {"scale", "enum",
     "0 major, 1 minor, 2 harmonic minor, 3 melodic minor, 4 dorian, 5 phrygian, 6 lydian, 7 mixolydian, 8 major "
     "pentatonic, 9 minor pentatonic, 10 blues, 11 locrian",
     0, 11, 4},
    {"voicing", "enum", "0 producer (the set's own), 1 close, 2 open, 3 spread, 4 drop2, 5 drop3, 6 shell, 7 quartal",
     0, 7, 0},
    {"voices", "", "chord voices besides the bass, 3-6; 0 = the set's", 0, 6, 0},
    {"bass", "enum", "bass note under the chord: 0 off, 1 an octave below, 2 two octaves below, -1 the set's choice",
     -1, 2, -1},
    {"top", "enum",
     "which chord tone goes on top: 0 any (smoothest), 1 root, 3 the 3rd, 5 the 5th, 7 the 7th, 9 the highest tension",
     0, 9, 0},
    {"register", "note", "MIDI note the chords centre on (60 = C4); 0 = the set's", 0, 84, 0},
    {"range_lo", "note",
     "lowest chord voice (the bass may go lower); 0 = the set's (about E3: lower thirds turn to mud)", 0, 72, 0},
    {"range_hi", "note", "highest chord voice; 0 = the set's", 0, 108, 0},
    {"lead", "bool", "voice leading: each chord takes the inversion nearest the last one", 0, 1, 1},
    {"complexity", "enum", "0 triads, 1 sevenths, 2 as the set writes them, 3 one tension more, 4 two more (jazzier)",
     0, 4, 2},
    {"base_note", "note",
     "lowest trigger key (48 = C3): its white keys play the 7 chords, the next octave's the richer 7, black keys the "
     "colour chords",
     0, 104, 48},
    {"layout", "enum", "0 keyboard, 1 pads: 16 pads from note 36 (C1) play main 1-7, colour 1-5, rich 1-4", 0, 1, 0},
    {"outside", "enum",
     "keys outside the map: 0 chords only (ignored), 1 pass through, 2 scale lock (snapped into the key)", 0, 2, 1},
    {"mode", "enum", "0 chords, 1 scale lock only: no chords, every note snaps to the key (for melodies)", 0, 1, 0},
    {"velocity", "", "0 = as played; 1-127 a fixed velocity", 0, 127, 0},
    {"accent", "", "top voice louder, inner voices softer", 0, 1, 0},
    {"strum_ms", "ms", "time between the voices of a chord; 0 = struck together", 0, 250, 0},
    {"strum_dir", "enum", "0 up (low to high), 1 down, 2 alternate", 0, 2, 0},
    {"humanize_ms", "ms", "random lateness per voice, 0 = off", 0, 30, 0},
    {"humanize_vel", "", "random velocity per voice (1 = up to +-20), 0 = off", 0, 1, 0},
    {"latch", "bool", "hold: chords keep sounding after the key is released, until the next chord", 0, 1, 0},
    {"arp", "enum", "arpeggiator: 0 off, 1 up, 2 down, 3 up-down, 4 random, 5 repeat the chord, 6 rhythm pattern", 0, 6,
     0},
    {"arp_rate", "beats",
     "step length in beats: 1 = 1/4, 0.5 = 1/8, 0.25 = 1/16, 1/3 = 1/8 triplet; synced to the tempo", 0.0625, 2, 0.25},
    {"arp_octaves", "", "octaves the arpeggio climbs", 1, 4, 1},
    {"arp_gate", "", "note length as a share of the step", 0.05, 1, 0.6},
    {"arp_pattern", "enum",
     "rhythm for arp 6: 0 held, 1 half, 2 quarters, 3 eighths, 4 pulse, 5 offbeat, 6 deep stab, 7 two-step, 8 gospel "
     "push, 9 lazy, 10 jazz comp, 11 afro 3-3-2, 12 log-drum keys, 13 funk 16ths, 14 two and four, 15 bossa, 16 anthem "
     "eighths, 17 neo-soul comp, 18 offbeat push, 19 church triplets",
     0, 19, 6},
};

// The instrument flag that the basic synth sets is left out here, although the help says chord
// instrument: this is a MIDI effect, and the track's own instrument after it makes the sound.
// Arpeggio timing follows the tempo: at 120 BPM the default arp_rate of 0.25 beats is 125 ms, and
// arp_gate 0.6 holds a note for 75 ms of it. arp_pattern counts only when arp is 6.
constexpr BuiltinInfo kMarluneInfo{
    .id = "marlune",
    .name = "Marlune",
    .help =
        "Signature chord instrument (a MIDI effect ahead of the track's instrument): one key plays a full, voiced "
        "chord from a curated set for a genre and mood. Set it up with its parameters (set, key, voicing, bass, strum, "
        "arp ...).",
    .params = kMarluneParams,
};

}  // namespace

// Gives out the record by reference; it exists before any code runs.
const BuiltinInfo& marlune() { return kMarluneInfo; }

}  // namespace dsp::records
