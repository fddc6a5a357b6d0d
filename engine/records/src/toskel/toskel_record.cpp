// Built-in record of the amp-capture player.
#include "dsp/records.h"

namespace dsp::records {
namespace {

// Control rows for the rig player, written as offsets so that 0 keeps the captured tone. cab_blend
// is the exception: its neutral value is 1, and 0 removes the cabinet altogether. input_db makes
// up for a quiet source before the rig, while level_db sets what comes out, so the two are not
// interchangeable.
constexpr ParamSpec kToskelParams[] = {
    {"gain", "dB", "more or less gain than the captured rig (0 = as captured)", -24, 24, 0},
    {"bass", "dB", "tone stack bass, on top of the captured tone", -12, 12, 0},
    {"mid", "dB", "tone stack mid", -12, 12, 0},
    {"treble", "dB", "tone stack treble", -12, 12, 0},
    {"presence", "dB", "presence (upper-mid bite)", -12, 12, 0},
    {"tight", "", "low-end tightness ahead of the gain: + tighter (less flub), - looser and fuller", -1, 1, 0},
    {"cab_blend", "", "captured cabinet response: 1 = all of it, 0 = bypassed (the bare amp)", 0, 1, 1},
    {"level_db", "dB", "output level", -24, 12, 0},
    {"input_db", "dB",
     "input trim: a quiet DI drives the rig less than it was captured for; raise this to compensate", -24, 24, 0},
    {"ab", "bool",
     "A/B: 0 = your instrument through the rig, 1 = the target section it was captured from, at matched loudness",
     0, 1, 0},
};

// Switching ab to 1 relies on a target section, which a rig captured from a song section keeps.
// The minimum editor size is close to the preferred one, leaving 120 by 60 to shrink.
constexpr BuiltinInfo kToskelInfo{
    .id = "toskel",
    .name = "Toskel",
    .help =
        "Toskel: an amp and cabinet matched to a recording. It plays a rig: a captured amp (a NAM capture that "
        "toskel_load loads, with or without the rig's cabinet; a rig captured from a song section keeps that section "
        "as its target) or a plain amp (toskel_load picks a starting rig: clean, edge, crunch, high gain, fuzz; bass "
        "clean, grit, driven); never delay, reverb or modulation. The controls are offsets on the rig's tone "
        "(toskel_set): gain, bass/mid/treble/presence, tight, cab_blend, level_db, input_db; ab 1 plays the target "
        "section at matched loudness (toskel_ab). toskel_rigs lists the rigs, toskel_save keeps your own. Put it first "
        "on a DI guitar or bass.",
    .params = kToskelParams,
    .editor = {.panel = Panel::toskel, .preferred = {1280, 800}, .minimum = {1160, 740}},
};

}  // namespace

// Returns the static record, so the reference can be kept.
const BuiltinInfo& toskel() { return kToskelInfo; }

}  // namespace dsp::records
