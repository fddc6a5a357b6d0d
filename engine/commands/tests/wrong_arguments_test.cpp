// Every command family answers an argument of the wrong kind with an error that names the key, and changes
// nothing: a value that a command cannot read is never skipped as if it had not been sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/catalog.h"
#include "commands/router.h"
#include "core/json_number.h"
#include "core/number_read.h"
#include "core/text.h"
#include "dsp/factory.h"
#include "dsp/gravlok/state/tables.h"
#include "dsp/registry.h"
#include "gravlok_kit_files.h"
#include "support/unit_texts.h"

namespace gravlok_test {
namespace {

// gravlok: the studio kit loaded; gravlok_new: a drum sampler as it starts, no kit loaded.
enum class Family { gravlok, gravlok_new, pruv, toskel };

commands::model::Plugin start(Family family, const commands::model::Plugin& studio) {
    commands::model::Plugin m;
    m.id = "plugin";
    switch (family) {
        case Family::gravlok: return studio;
        case Family::gravlok_new:
            m.kind = m.name = "gravlok";
            m.params = dsp::default_params("gravlok");
            return m;
        case Family::pruv:
            m.kind = m.name = "pruv";
            m.state = R"({"slices":[[0, 0.5], [0.5, 1.0]]})";
            m.params = {{"slice", 0.0}, {"level_db", -3.0}};
            return m;
        case Family::toskel:
            m.kind = m.name = "toskel";
            m.params = dsp::default_params("toskel");
            return m;
    }
    return m;
}

TEST_F(Studio, EveryFamilyRefusesArgumentsOfTheWrongKindAndChangesNothing) {
    const std::string sample = (studio / "samples" / "kick.wav").string();
    // A file that is not there: a command that read it before its other arguments would answer that it cannot,
    // so each argument's error shows that it was read before any file was.
    const std::string nowhere = (studio / "nowhere.wav").string();
    const std::string not_a_number = R"( is not a number (use 3, "+2" or "-1.5"))";
    const std::string kVel = "vel: give two whole numbers from 1 to 127, the low one first, as [low, high]";
    const std::string bus_keys =
        "level_db, glue, room, room_size, room_decay_s, humanize_ms, humanize_vel, layer_xfade, polyphony, rr_mode, "
        "bus_low_db, bus_mid_db, bus_presence_db, bus_air_db, parallel, bus_drive";
    std::string pad_keys;
    for (const dsp::ParamSpec& row : dsp::gravlok::state::pad_fields()) {
        pad_keys += (pad_keys.empty() ? "" : ", ") + std::string(row.name);
    }
    const struct Case {
        Family family;
        std::string name;
        json args;
        std::string error;
    } cases[] = {
        // Numbers.
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"level_db", "loud"}}, "level_db: 'loud'" + not_a_number},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"pan", true}}, "pan: give a number"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"layer", "first"}},
         "layer: give a whole number from 1 (the layers count from 1)"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"gain_db", json::array({3})}}, "gain_db: give a number"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"start_ms", "soon"}}, "start_ms: 'soon'" + not_a_number},
        {Family::pruv, "pruv", {{"how", "grid"}, {"grid", "1/8"}}, "grid: '1/8'" + not_a_number},
        // The grid and the tempo are read whatever `how` is.
        {Family::pruv, "pruv", {{"how", "notes"}, {"grid", "1/8"}}, "grid: '1/8'" + not_a_number},
        {Family::pruv, "pruv", {{"how", "transients"}, {"bpm", true}}, "bpm: give a number"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"start", "soon"}}, "start: 'soon'" + not_a_number},
        {Family::pruv, "pruv", {{"source", nowhere}, {"end", json::array()}}, "end: give a number"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"layer", "first"}},
         "layer: give a whole number from 1 (the layers count from 1)"},
        {Family::toskel, "toskel_set", {{"treble", json::object()}}, "treble: give a number"},
        {Family::toskel, "toskel_set", {{"gain", true}}, "gain: give a number"},
        {Family::toskel, "toskel_set", {{"bass", "+2"}, {"mid", "lots"}}, "mid: 'lots'" + not_a_number},
        // Flags.
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"mute", "yes"}}, "mute: true or false"},
        {Family::gravlok, "gravlok_mix", {{"mix", "Wet"}, {"raw", 1}}, "raw: true or false"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"pan", 0.5}}}, {"reset", "yes"}},
         "reset: true or false"},
        {Family::gravlok, "gravlok_kit_load", {{"kit", "studio"}, {"keep_shaping", 1}}, "keep_shaping: true or false"},
        {Family::gravlok, "gravlok_kits", {{"online", "yes"}}, "online: true or false"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"reverse", 1}}, "reverse: true or false"},
        {Family::pruv, "pruv_slice", {{"slice", "all"}, {"remove", "yes"}}, "remove: true or false"},
        {Family::toskel, "toskel_load", {{"cab", "no"}}, "cab: true or false"},
        {Family::toskel, "toskel_ab", {{"target", 1}}, "target: true or false"},
        {Family::toskel, "toskel_set", {{"reset", "yes"}, {"gain", 3}}, "reset: true or false"},
        {Family::gravlok, "gravlok_kit_load", {{"kit", "nowhere"}, {"keep_shaping", "yes"}},
         "keep_shaping: true or false"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"remove", 1}},
         "remove: true or false"},
        {Family::toskel, "toskel_load", {{"file", nowhere}, {"cab", "no"}}, "cab: true or false"},
        // Texts.
        {Family::gravlok, "gravlok_mix", {{"mix", 3}}, "mix: give a text"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", 1}},
         "mode: give a text"},
        {Family::gravlok, "gravlok_kit_save", {{"name", "Mine"}, {"category", 5}}, "category: give a text"},
        {Family::gravlok, "gravlok_kits", {{"query", 5}}, "query: give a text"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"name", 7}}, "name: give a text"},
        {Family::pruv, "pruv", {{"how", 3}}, "how: give a text"},
        {Family::toskel, "toskel_rigs", {{"instrument", 3}}, "instrument: give a text"},
        {Family::toskel, "toskel_load", {{"rig", 5}}, "rig: give a text"},
        {Family::toskel, "toskel_load", {{"file", nowhere}, {"instrument", 3}}, "instrument: give a text"},
        {Family::toskel, "toskel_load", {{"file", nowhere}, {"rig", 5}}, "rig: give a text"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", 1}},
         "mode: give a text"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", "all"}},
         "mode is replace, layer, rr or add_layer"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mic", 5}},
         "mic: give a text"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"name", false}},
         "name: give a text"},
        {Family::gravlok, "gravlok_kits", {{"online", false}, {"category", 5}}, "category: give a text"},
        {Family::pruv, "pruv", {{"source", 3}}, "source: give a text"},
        // Required texts: sent of another kind is not missing.
        {Family::gravlok, "gravlok_pack_install", {{"id", 5}}, "id: give a text"},
        {Family::toskel, "toskel_save", {{"name", json::array({"Mine"})}}, "name: give a text"},
        {Family::toskel, "toskel_save", {{"name", 5}}, "name: give a text"},
        {Family::gravlok, "gravlok_kit_save", {{"name", 5}}, "name: give a text"},
        {Family::gravlok, "gravlok_kit_save", {{"name", true}, {"category", "user"}}, "name: give a text"},
        {Family::gravlok, "gravlok_kit_load", {{"kit", 5}}, "kit: give a text"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", 5}, {"mute", true}}, "mic: give a text"},
        {Family::gravlok, "gravlok_pack_install", {{"id", json::object()}}, "id: give a text"},
        // Arguments that a lookup, a state check or a file would otherwise have answered first: a pad, mic, mix
        // or cut that is not there, no kit loaded, or a file that is not there.
        {Family::gravlok_new, "gravlok_mic_set", {{"mic", "main"}, {"mute", "yes"}}, "mute: true or false"},
        {Family::gravlok_new, "gravlok_pad_set", {{"pad", "kick"}, {"set", 5}}, "set: give a map of pad controls"},
        {Family::gravlok_new, "gravlok_mix", {{"bus", json::array()}},
         "bus is an object of kit bus controls: " + bus_keys},
        {Family::gravlok_new, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"vel", 5}},
         kVel},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "nosuchpad"}, {"set", 5}}, "set: give a map of pad controls"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "nosuchpad"}, {"set", {{"tune_st", "up"}}}},
         "tune_st: 'up'" + not_a_number},
        {Family::gravlok, "gravlok_pad_set", {{"pads", {"kick", "nosuchpad"}}, {"set", {{"sat_type", "warm"}}}},
         "sat_type is one of soft, tape, tube, hard"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "nosuchmic"}, {"mute", "yes"}}, "mute: true or false"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "nosuchmic"}, {"set", {{"pan", "left"}}}},
         "pan: 'left'" + not_a_number},
        {Family::gravlok, "gravlok_mix", {{"mix", "nosuchmix"}, {"bus", {{"glue", "lots"}}}},
         "glue: 'lots'" + not_a_number},
        {Family::gravlok, "gravlok_kit_load", {{"kit", "nowhere"}, {"keep_shaping", "no"}}, "keep_shaping: true or false"},
        {Family::pruv, "pruv_slice", {{"slice", 9}, {"gain_db", "loud"}}, "gain_db: 'loud'" + not_a_number},
        {Family::pruv, "pruv_slice", {{"slice", 9}, {"select", 1}}, "select: true or false"},
        {Family::pruv, "pruv_slice", {{"slice", true}, {"tune", 1}}, "slice: a number from 0, or \"all\""},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", true}, {"file", nowhere}},
         "pad: true names no pad: give a pad name, or a MIDI note number (0 to 127) to add a new pad"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", " "}, {"file", nowhere}},
         "pad: \" \" names no pad: give a pad name, or a MIDI note number (0 to 127) to add a new pad"},
        {Family::gravlok, "gravlok_sample_assign", {{"file", nowhere}},
         "missing 'pad': give a pad name, or a MIDI note number (0 to 127) to add a new pad"},
        // Two keys that name pads: a "pads" that names none is refused, never dropped for "pad".
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"pads", "kick"}, {"set", {{"tune_st", 1}}}},
         "pads: give a list of pad names or MIDI note numbers"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"pads", true}, {"set", {{"tune_st", 1}}}},
         "pads: give a list of pad names or MIDI note numbers"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"pads", json::object()}, {"set", {{"tune_st", 1}}}},
         "pads: give a list of pad names or MIDI note numbers"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"pads", {"kick", false}}, {"set", {{"tune_st", 1}}}},
         "pads: give a list of pad names or MIDI note numbers"},
        // An instrument it does not know, before any file or rig is looked at.
        {Family::toskel, "toskel_load", {{"file", nowhere}, {"instrument", "ukulele"}},
         "no instrument 'ukulele'. Instruments: guitar, bass"},
        {Family::toskel, "toskel_load", {{"rig", "nosuchrig"}, {"instrument", "ukulele"}},
         "no instrument 'ukulele'. Instruments: guitar, bass"},
        {Family::toskel, "toskel_rigs", {{"instrument", "ukulele"}}, "no instrument 'ukulele'. Instruments: guitar, bass"},
        // Whole numbers, lists and maps.
        {Family::pruv, "pruv", {{"source", nowhere}, {"slices", "many"}}, "slices: give a whole number from 1"},
        {Family::pruv, "pruv", {{"slices", 2.5}}, "slices: give a whole number from 1"},
        {Family::pruv, "pruv", {{"slices", -3}}, "slices: -3 is out of range (1 or more)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"vel", "soft"}},
         kVel},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"vel", {1, "high"}}},
         kVel},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", 0.5}, {"reset", true}},
         "set: give a map of pad controls"},
        // Values past their key's range, the key and the range named: absolute ones before any lookup, moves
        // (a signed text) where they land.
        {Family::gravlok, "gravlok_pad_set", {{"pad", "nosuchpad"}, {"set", {{"pan", 5}}}}, "pan: 5 is out of range (-1 to 1)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"lowpass_hz", "50 kHz"}}}},
         "lowpass_hz: 50000 Hz is out of range (200 to 20000 Hz)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"lowpass_hz", true}}}},
         "lowpass_hz: 1 Hz is out of range (200 to 20000 Hz)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"sat_type", 7}}}}, "sat_type: 7 is out of range (0 to 3)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"cutoff", -1}}}},
         "cutoff: -1 Hz is out of range (200 to 20000 Hz)"},
        {Family::gravlok, "gravlok_pad_set", {{"pads", {"kick", "snare"}}, {"set", {{"tune_st", "+25 st"}}}},
         "tune_st: +25 st from 0 st is 25 st, out of range (-24 to 24 st) (Kick)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"set", {{"tune_st", "-24"}}}},
         "tune_st: -24 st from -1 st is -25 st, out of range (-24 to 24 st)"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "nosuchmic"}, {"level_db", 20}}, "level_db: 20 dB is out of range (-60 to 12 dB)"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"pan", -2}}, "pan: -2 is out of range (-1 to 1)"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "all"}, {"pan", "+1.5"}}, "pan: +1.5 from 0 is 1.5, out of range (-1 to 1) (close)"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"set", {{"level_db", "+80 dB"}}}},
         "level_db: +80 dB from -4 dB is 76 dB, out of range (-60 to 12 dB)"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"glue", 2}}}}, "glue: 2 is out of range (0 to 1)"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"glue", 0.5}, {"polyphony", "+64 voices"}}}},
         "polyphony: +64 from 32 is 96, out of range (4 to 64)"},
        // Switches, choices, choke groups and voice counts take whole numbers only, as a top-level switch does,
        // also where a move lands; a pad's hit is one of the round robins its layers hold (the snare has one, the
        // kick up to two).
        {Family::gravlok, "gravlok_pad_set", {{"pad", "nosuchpad"}, {"set", {{"choke", 0.5}}}},
         "choke: 0.5 is not a whole number (-1 to 16)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"mute", 0.5}}}},
         "mute: 0.5 is not a switch's value: true or false (1 or 0)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"rr", "2.5"}}}},
         "rr: 2.5 is not a whole number (0 to 8)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"sat_type", 1.5}}}},
         "sat_type: 1.5 is not a whole number (0 to 3)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"hit", "+1.5"}}}},
         "hit: +1.5 from 0 is 1.5, not a whole number (0 to 8)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"set", {{"hit", 8}}}},
         "hit: 8 is out of range (0 to 1: Snare has 1 hit)"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "all"}, {"set", {{"hit", "+3"}}}},
         "hit: 3 is out of range (0 to 2: Kick has up to 2 hits)"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"set", {{"mute", 0.5}}}},
         "mute: 0.5 is not a switch's value: true or false (1 or 0)"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"polyphony", 7.5}}}}, "polyphony: 7.5 is not a whole number (4 to 64)"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"rr_mode", "+0.5"}}}},
         "rr_mode: +0.5 from 0 is 0.5, not a whole number (0 to 1)"},
        {Family::toskel, "toskel_set", {{"gain", 30}}, "gain: 30 dB is out of range (-24 to 24 dB)"},
        {Family::toskel, "toskel_set", {{"bass", 1}, {"cab_blend", -0.5}}, "cab_blend: -0.5 is out of range (0 to 1)"},
        {Family::toskel, "toskel_set", {{"tight", "+3"}}, "tight: +3 from 0 is 3, out of range (-1 to 1)"},
        {Family::pruv, "pruv_slice", {{"slice", 9}, {"gain_db", 40}}, "gain_db: 40 dB is out of range (-24 to 12 dB)"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"tune", -30}}, "tune: -30 st is out of range (-24 to 24 st)"},
        {Family::pruv, "pruv_slice", {{"slice", "all"}, {"gain_db", "+20 dB"}},
         "gain_db: +20 dB from 0 dB is 20 dB, out of range (-24 to 12 dB) (cut 0)"},
        {Family::pruv, "pruv", {{"how", "grid"}, {"grid", 0}}, "grid: 0 beats is out of range (0.0625 beats or more)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"how", "grid"}, {"grid", -1}},
         "grid: -1 beats is out of range (0.0625 beats or more)"},
        {Family::pruv, "pruv", {{"how", "notes"}, {"grid", "-0.5 beats"}}, "grid: -0.5 beats is out of range (0.0625 beats or more)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"how", "grid"}, {"bpm", "1e300"}},
         "bpm: 1e+300 BPM is out of range (20 to 999 BPM)"},
        {Family::pruv, "pruv", {{"how", "grid"}, {"bpm", 0}}, "bpm: 0 BPM is out of range (20 to 999 BPM)"},
        {Family::pruv, "pruv", {{"how", "grid"}, {"bpm", -120}}, "bpm: -120 BPM is out of range (20 to 999 BPM)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"how", "grid"}, {"grid", 0.0625}, {"bpm", 120}},
         "grid: 0.0625 beats at 120 BPM is a step of 31.3 ms, too short to cut (a cut lasts more than 60 ms: a longer "
         "grid or a slower bpm)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"slices", 0}}, "slices: 0 is out of range (1 or more)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"start", -3}}, "start: -3 s is out of range (0 s or more)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"end", "0 s"}}, "end: 0 s is out of range (more than 0 s)"},
        {Family::pruv, "pruv", {{"source", nowhere}, {"start", 2}, {"end", 2.05}},
         "end: 2.05 s is out of range (more than 2.1 s)"},
        {Family::pruv, "pruv", {{"start", 1}}, "start: give source too (the present recording is cut again whole)"},
        {Family::pruv, "pruv", {{"end", 1}}, "end: give source too (the present recording is cut again whole)"},
        // What gravlok_sample_assign cannot honour on the pad or kit: a layer the pad has not (the kick has two),
        // a mic the kit has not, a velocity range out of order or past 1 to 127, or one for a mode other than
        // add_layer; the pad is never reshaped for it.
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "rr"}, {"layer", 3}},
         "layer: 3 is out of range (1 to 2: the layers of Kick)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "layer"}, {"layer", 99}},
         "layer: 99 is out of range (1 to 2: the layers of Kick)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "snare"}, {"file", sample}, {"mode", "rr"}, {"layer", 2}},
         "layer: 2 is out of range (1: the layers of Snare)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "rr"}, {"layer", 0}},
         "layer: give a whole number from 1 (the layers count from 1)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"layer", 1.5}},
         "layer: give a whole number from 1 (the layers count from 1)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"layer", 2}},
         "layer: 2 is out of range (1: replace makes the pad one layer)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "add_layer"}, {"layer", 1}},
         "layer: 1 is out of range (3: add_layer makes layer 3 of Kick from vel 100 to 127 (the default))"},
        // add_layer keeps the layers in velocity order: the number of the layer it makes is its place there, and a
        // range that would cover a layer whole is refused naming it.
        {Family::gravlok, "gravlok_sample_assign",
         {{"pad", "snare"}, {"file", sample}, {"mode", "add_layer"}, {"vel", {1, 10}}, {"layer", 2}},
         "layer: 2 is out of range (1: add_layer makes layer 1 of Snare from vel 1 to 10)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "add_layer"}, {"vel", {90, 127}}},
         "vel: 90 to 127 would cover layer 2 of Kick (91 to 127) whole: give a range that leaves part of it, or mode "
         "layer with layer 2 to replace its sample"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", 42}, {"file", sample}, {"mode", "add_layer"}, {"vel", {1, 127}}},
         "vel: 1 to 127 would cover layer 1 of Closed Hat (1 to 127) whole: give a range that leaves part of it, or "
         "mode layer with layer 1 to replace its sample"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mic", ""}},
         "mic: Studio Kit has no mic ''. Mics: close, overheads, room"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", ""}, {"mute", true}}, "Studio Kit has no mic ''. Mics: close, overheads, room"},
        // A name quoted back is shown with its control characters escaped, never cut short at a NUL.
        {Family::gravlok, "gravlok_pad_set", {{"pad", std::string("ki\0ck\n", 6)}, {"set", {{"pan", 0}}}},
         "no pad 'ki\\0ck\\n' in Studio Kit. Pads: Kick (36), Snare (38), Closed Hat (42)"},
        {Family::gravlok, "gravlok_mix", {{"mix", std::string("We\0t", 4)}},
         "Studio Kit has no mix 'We\\0t'. Mixes: Dry, Wet"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{std::string("pa\x01n"), 0}}}},
         "pads have no control 'pa\\u{1}n'. Controls: " + pad_keys},
        {Family::toskel, "toskel_rigs", {{"instrument", std::string("uke\0", 4)}},
         "no instrument 'uke\\0'. Instruments: guitar, bass"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", 99}, {"file", sample}, {"mode", "rr"}, {"layer", 1}},
         "layer: 1 is out of range: the new pad 99 has no layers yet (leave layer out)"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "rr"}, {"mic", "nomic"}},
         "mic: Studio Kit has no mic 'nomic'. Mics: close, overheads, room"},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", "add_layer"}, {"vel", {100, 10}}}, kVel},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", "add_layer"}, {"vel", {0, 90}}}, kVel},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", "add_layer"}, {"vel", {1, 128}}}, kVel},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", nowhere}, {"mode", "add_layer"}, {"vel", {-3, 90}}}, kVel},
        {Family::gravlok, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "rr"}, {"vel", {1, 90}}},
         "vel: only add_layer takes a velocity range (the mode is rr)"},
        // Nothing to change.
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}},
         "nothing to set: give level_db, pan, mute or set (level_db, pan, mute)"},
        {Family::pruv, "pruv_slice", {{"slice", 0}},
         "nothing to change: give gain_db, tune, reverse, start_ms, end_ms, name, select or remove"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        commands::model::Plugin m = start(c.family, model);
        // Every key sent here is one the command's table lists (korvane-state refuses the others).
        const commands::Command* listed = commands::find_command(commands::family_commands(m.kind), c.name);
        ASSERT_TRUE(listed);
        EXPECT_EQ(commands::unknown_key(*listed, c.args), std::nullopt);
        const commands::model::Plugin before = m;
        const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, c.args);
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok()) << reply->value().dump();
        EXPECT_EQ(reply->error(), c.error);
        EXPECT_EQ(m, before);
    }
    EXPECT_FALSE(fs::exists(kits / "user")) << "a kit was saved";
}

// The controls a command's map of controls takes ("set", "bus"); empty for every other key.
std::vector<std::string> controls_of(std::string_view command, std::string_view key) {
    namespace state = dsp::gravlok::state;
    std::span<const dsp::ParamSpec> rows;
    if (command == "gravlok_pad_set" && key == "set") rows = state::pad_fields();
    if (command == "gravlok_mic_set" && key == "set") rows = state::mic_fields();
    if (command == "gravlok_mix" && key == "bus") rows = state::kit_rows();
    std::vector<std::string> names;
    for (const dsp::ParamSpec& row : rows) names.emplace_back(row.name);
    return names;
}

// A key holding null is not sent, for every key of a command that may be left out and every control inside a map
// of controls: each command answers as it does without those keys, and leaves the model as it does without them.
TEST_F(Studio, NullForAKeyThatMayBeLeftOutMeansNotSent) {
    const struct Case {
        Family family;
        std::string name;
        json args;  // succeed as they are; every other key of the command, and every other control of a map in
                    // them, is added as null
    } cases[] = {
        {Family::gravlok, "gravlok_mix", {{"raw", true}}},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"glue", 0.5}}}}},
        {Family::gravlok, "gravlok_mix", {{"mix", "Wet"}, {"bus", json::object()}}},
        {Family::gravlok, "gravlok_kits", json::object()},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"tune_st", 1}}}}},
        {Family::gravlok, "gravlok_pad_set", {{"pads", {"kick", 38}}, {"reset", true}}},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"reset", true}}},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "snare"}, {"reset", true}, {"set", json::object()}}},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"level_db", -3}}},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "all"}, {"set", {{"mute", true}}}}},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "close"}, {"set", json::object()}, {"pan", 0.2}}},
        {Family::gravlok, "gravlok_kit_load", {{"kit", "studio"}}},
        {Family::pruv, "pruv_slice", {{"slice", 1}, {"tune", "+2"}}},
        {Family::pruv, "pruv_slice", {{"slice", "all"}, {"select", true}}},
        {Family::toskel, "toskel_set", {{"gain", 4}}},
        {Family::toskel, "toskel_rigs", json::object()},
        {Family::toskel, "toskel_load", {{"rig", "edge"}}},
    };
    for (const Case& c : cases) {
        const commands::model::Plugin at_start = start(c.family, model);
        const commands::Command* command = commands::find_command(commands::family_commands(at_start.kind), c.name);
        ASSERT_TRUE(command) << c.name;
        json with_nulls = c.args;
        for (const commands::Key& key : command->keys) {
            const std::string name(key.name);
            if (!key.required && !with_nulls.contains(name)) with_nulls[name] = nullptr;
            if (!with_nulls[name].is_object()) continue;
            for (const std::string& control : controls_of(c.name, name)) {
                if (!with_nulls[name].contains(control)) with_nulls[name][control] = nullptr;
            }
        }
        SCOPED_TRACE(c.name + " " + with_nulls.dump());
        commands::model::Plugin plain = at_start, nulls = at_start;
        const std::optional<commands::Reply> want = commands::plugin_command(plain, c.name, c.args);
        ASSERT_TRUE(want && want->ok()) << (want ? want->error() : "not mine");
        const std::optional<commands::Reply> got = commands::plugin_command(nulls, c.name, with_nulls);
        ASSERT_TRUE(got && got->ok()) << (got ? got->error() : "not mine");
        EXPECT_EQ(got->value(), want->value());
        EXPECT_EQ(nulls, plain);
    }
}

// Every key of every command is checked before the command runs: each has a check, and the check refuses a value
// of no kind any key takes (a list holding a map) with an error that names the key, whatever the other keys hold.
TEST(CommandTables, EveryKeyIsCheckedBeforeItsCommandRuns) {
    const json nonsense = json::array({json::object()});
    for (const std::string_view kind : {"gravlok", "toskel", "pruv"}) {
        for (const commands::Command& c : commands::family_commands(kind)) {
            for (const commands::Key& key : c.keys) {
                SCOPED_TRACE(std::string(c.name) + " " + std::string(key.name));
                ASSERT_NE(key.takes, nullptr);
                const std::optional<std::string> why = key.takes(key.name, nonsense);
                ASSERT_TRUE(why);
                EXPECT_NE(why->find(key.name), std::string::npos) << *why;
                // The required keys sent with a value they take ("1" is a text, and a cut's number).
                json args = json::object({{std::string(key.name), nonsense}});
                for (const commands::Key& other : c.keys) {
                    if (other.required && other.name != key.name) {
                        ASSERT_EQ(other.takes(other.name, "1"), std::nullopt) << other.name;
                        args[std::string(other.name)] = "1";
                    }
                }
                EXPECT_EQ(commands::refused(c, args), why);
            }
        }
    }
}

// A seeded sweep over every command's keys with values of every kind, valid and not: whenever the command table
// refuses the arguments, the command answers exactly that refusal (whatever a lookup, the state or a file would
// have said) and changes nothing; whatever the table lets through, the command answers (no reader throws past
// it), and an error changes nothing. gravlok_kit_save and gravlok_pack_install are left out: what they start
// outlives the call (a saved kit, a download).
TEST_F(Studio, ASweepOfArgumentsIsRefusedByTheTableOrAnswered) {
    const std::string sample = (studio / "samples" / "kick.wav").string();
    const json pool[] = {nullptr, true, false, 0, 1, 36, 200, -1, 1.5, -6.5, 1e300, "", "  ", "kick", "snare",
                         "all", "room", "close", "Wet", "+2", "-6 dB", "loud", "inf", "1e999", "guitar", "bass",
                         "ukulele", "edge", "layer", "rr", sample, json::array(), json::array({1, 127}),
                         json::array({"kick", 38}), json::array({true}), json::object(),
                         json{{"tune_st", 1}}, json{{"level_db", "+1"}, {"mute", true}}, json{{"glue", 0.3}},
                         json{{"sat_type", "tape"}}, json{{"wobble", 1}}};
    std::mt19937 random(86);
    int refused = 0, answered = 0;
    for (const Family family : {Family::gravlok, Family::gravlok_new, Family::pruv, Family::toskel}) {
        const commands::model::Plugin at_start = start(family, model);
        for (const commands::Command& c : commands::family_commands(at_start.kind)) {
            if (c.name == "gravlok_kit_save" || c.name == "gravlok_pack_install") continue;
            for (int round = 0; round < 60; ++round) {
                json args = json::object();
                for (const commands::Key& key : c.keys) {
                    if (random() % 2) args[std::string(key.name)] = pool[random() % std::size(pool)];
                }
                SCOPED_TRACE(at_start.kind + " " + std::string(c.name) + " " + args.dump());
                commands::model::Plugin m = at_start;
                const std::optional<std::string> refusal = commands::refused(c, args);
                const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, args);
                ASSERT_TRUE(reply);
                if (refusal) {
                    ++refused;
                    ASSERT_FALSE(reply->ok());
                    EXPECT_EQ(reply->error(), *refusal);
                } else {
                    ++answered;
                }
                if (!reply->ok()) {
                    EXPECT_EQ(m, at_start) << reply->error();
                }
            }
        }
    }
    // Both sides were reached often.
    EXPECT_GT(refused, 100);
    EXPECT_GT(answered, 100);
}

// Texts that no key takes for a number: what std::from_chars or strtod would read as a NaN, an infinity or a hex
// float, numbers past the double range, digits of other scripts, junk and white space.
const char* const kNotNumbers[] = {
    "nan", "NaN", "-nan", "+nan", "nan()", "-nan()", "+nan()", "nan(1)", "nan(1) dB", "nan(0x7ff) Hz", "nan dB",
    "inf", "-inf", "+inf", "infinity", "-Infinity dB", "INF st", "0x1p3", "-0x1p3", "0x10", "0X1.8P1 dB", "1e400",
    "-1e400", "+1e400 dB", "1.8e308", "1e99999999999999999999", "", " ", "\t", "+", "-", "++", ".", "e3", "1e+",
    "1.2.3", "1,5", "1/8", "50%", "1_000", "- 3", "3 -", "(3)", "\u0663", "1\u0663", "2 \u0663 dB", "\uff11",
    "2\u00bd", "\u22123", "1\n2", "3\x01", "3\xff dB", "\xc3"};

// A text drawn to be no plain number: each draw holds a NaN or infinity word, a hex float, an exponent past the
// double range, or a character no number or unit holds, amid signs, digits, units and white space.
std::string hostile_text(std::mt19937& random) {
    const auto pick = [&](std::initializer_list<std::string> from) { return *(from.begin() + random() % from.size()); };
    const auto digits = [&](int most) {
        std::string out;
        for (int n = 1 + int(random() % unsigned(most)); n > 0; --n) out += char('0' + random() % 10);
        return out;
    };
    std::string core;
    switch (random() % 5) {
        case 0: core = pick({"nan", "NaN", "nan(", "inf", "Inf", "infinity", "INFINITY"}) +
                       pick({"", "()", "(" + digits(4) + ")", "(x)", ")"}); break;
        case 1: core = pick({"0x", "0X"}) + digits(3) + pick({"", ".8", "p3", "p-2", "P10"}); break;
        case 2: core = std::to_string(1 + random() % 9) + pick({"", ".", ".5"}) + pick({"e", "E"}) +
                       std::to_string(400 + random() % 100000); break;
        case 3: {
            // A character that is no ASCII digit, sign, point, letter or space, put among digits (white space
            // only where trimming leaves it inside).
            const std::string odd = pick({"\u0663", "\uff11", "\u00bd", "\u2212", "%", "/", ",", "_", "(", ")", "#",
                                          "\x01", "\xff", "\xc3", "\t1", "\n1", "*", "=", "~"});
            core = random() % 2 ? digits(3) + odd + digits(2) : digits(3) + odd;
            break;
        }
        default: core = pick({"", ".", "e", "e5", "+", "-"}); break;  // no digit before the unit
    }
    return pick({"", "", "+", "-", "++", " ", "\u00a0"}) + core + pick({"", "", " dB", "Hz", " st", " ms", " "});
}

// Where a number goes in a command's arguments: a key of its own, or a control in a key's map (set, bus).
struct NumberKey {
    const commands::Command* command;
    std::string key;
    std::string control;  // empty for a key of its own
    const std::string& name() const { return control.empty() ? key : control; }
    json with(json args, const json& value) const {
        if (control.empty()) args[key] = value;
        else args[key][control] = value;
        return args;
    }
};

// Numbers to try on a key: each number key's range holds one of them.
constexpr double kTried[] = {0.5, 1.5, 50.0, 1000.0, 5000.0};

// A check that takes a number and a typed move alike (one of kTried).
bool takes_numbers(commands::Takes takes, std::string_view key, const json& as) {
    const auto placed = [&](const json& v) { return as.is_null() ? v : json{{as.get<std::string>(), v}}; };
    return std::any_of(std::begin(kTried), std::end(kTried), [&](double x) {
        return !takes(key, placed(x)) && !takes(key, placed("+" + core::number_text(x)));
    });
}

// Every number key of a family, found from its command table: the keys whose check takes a number, and the
// controls of the drum sampler's maps (its pad, mic and kit bus rows) whose key's check takes one in its map.
std::vector<NumberKey> number_keys(std::string_view kind) {
    std::vector<NumberKey> out;
    std::vector<std::string> rows;
    for (const std::span<const dsp::ParamSpec> table : {dsp::gravlok::state::pad_fields(),
                                                        dsp::gravlok::state::mic_fields(),
                                                        dsp::gravlok::state::kit_rows()}) {
        for (const dsp::ParamSpec& r : table) rows.emplace_back(r.name);
    }
    for (const commands::Command& c : commands::family_commands(kind)) {
        for (const commands::Key& k : c.keys) {
            if (takes_numbers(k.takes, k.name, nullptr)) out.push_back({&c, std::string(k.name), {}});
            for (const std::string& row : rows) {
                const bool known = std::any_of(out.begin(), out.end(), [&](const NumberKey& n) {
                    return n.command == &c && n.key == k.name && n.control == row;
                });
                if (!known && takes_numbers(k.takes, k.name, row)) out.push_back({&c, std::string(k.name), row});
            }
        }
    }
    return out;
}

// Every unit kind with a table of spellings.
constexpr core::UnitKind kUnitKinds[] = {core::UnitKind::db,        core::UnitKind::hz,      core::UnitKind::ms,
                                         core::UnitKind::seconds,   core::UnitKind::percent, core::UnitKind::semitones,
                                         core::UnitKind::cents,     core::UnitKind::beats,   core::UnitKind::bpm,
                                         core::UnitKind::ratio,     core::UnitKind::octaves, core::UnitKind::degrees};

// A unit's base spelling ("" for a plain number).
std::string base_spelling(core::Unit unit) {
    if (unit.kind == core::UnitKind::word) return std::string(unit.word);
    const auto spellings = core::unit_spellings(unit.kind);
    return spellings.empty() ? std::string() : std::string(spellings.front().text);
}

// The unit a number key reads in: a control's row unit; for a key of its own, the kind whose base spelling its
// table's check takes (none when it takes only plain numbers).
core::Unit unit_of(const NumberKey& n) {
    if (!n.control.empty()) {
        for (const std::span<const dsp::ParamSpec> table : {dsp::gravlok::state::pad_fields(),
                                                            dsp::gravlok::state::mic_fields(),
                                                            dsp::gravlok::state::kit_rows()}) {
            for (const dsp::ParamSpec& r : table) {
                if (r.name == n.control) return core::unit_named(r.unit);
            }
        }
    }
    for (const commands::Key& k : n.command->keys) {
        if (k.name != n.key) continue;
        for (const core::UnitKind kind : kUnitKinds) {
            for (const double x : kTried) {
                const std::string text = core::number_text(x) + " " + base_spelling(core::Unit{kind});
                if (!k.takes(k.name, n.control.empty() ? json(text) : json{{n.control, text}})) return core::Unit{kind};
            }
        }
    }
    return {};
}

// The draws of the sweep below: a fixed, modest number in CI; KORVANE_NUMBER_SWEEP_DRAWS asks for more.
std::uint64_t sweep_draws() {
    const char* asked = std::getenv("KORVANE_NUMBER_SWEEP_DRAWS");
    return asked ? core::whole_number(asked).value_or(0) : 2000;
}

// A number the command table takes for the key (each key takes one of these).
double number_within(const NumberKey& n, const json& args) {
    for (const double x : kTried) {
        if (!commands::refused(*n.command, n.with(args, x))) return x;
    }
    ADD_FAILURE() << n.command->name << " " << n.name() << " takes none of the numbers tried";
    return 0.0;
}

// A seeded sweep over every number key of every command: a text that is no plain number (each of kNotNumbers,
// then drawn ones) is refused with an error that names the key, and the command changes nothing, also when
// other keys it is sent with are fine; the same key given a number within its range, plain and typed with a sign,
// passes the table, so the refusal is the text's alone.
TEST_F(Studio, EveryNumberKeyRefusesATextThatIsNoPlainNumberAndChangesNothing) {
    std::mt19937 random(92);
    const std::uint64_t draws = sweep_draws();
    std::size_t keys_seen = 0;
    for (const Family family : {Family::gravlok, Family::pruv, Family::toskel}) {
        const commands::model::Plugin at_start = start(family, model);
        const std::vector<NumberKey> keys = number_keys(at_start.kind);
        ASSERT_FALSE(keys.empty()) << at_start.kind;
        keys_seen += keys.size();
        const auto check = [&](const NumberKey& n, const json& value, bool with_another) {
            const commands::Command& c = *n.command;
            json args = json::object();
            for (const commands::Key& other : c.keys) {
                if (!other.required) continue;
                ASSERT_EQ(other.takes(other.name, "all"), std::nullopt) << other.name;
                args[std::string(other.name)] = "all";
            }
            if (with_another) {
                for (const NumberKey& other : keys) {
                    if (other.command == &c && other.name() != n.name() && other.key != n.key) {
                        args = other.with(args, "+" + core::number_text(number_within(other, args)));
                        break;
                    }
                }
            }
            // A number within the key's range, plain and typed with a sign and the unit.
            const double within = number_within(n, args);
            EXPECT_EQ(commands::refused(c, n.with(args, "+" + core::number_text(within) + " " + base_spelling(unit_of(n)))),
                      std::nullopt);
            args = n.with(args, value);
            SCOPED_TRACE(at_start.kind + " " + std::string(c.name) + " " +
                         args.dump(-1, ' ', false, json::error_handler_t::replace));
            commands::model::Plugin m = at_start;
            const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, args);
            ASSERT_TRUE(reply);
            ASSERT_FALSE(reply->ok()) << reply->value().dump();
            EXPECT_NE(reply->error().find(n.name()), std::string::npos) << reply->error();
            EXPECT_EQ(m, at_start);
        };
        for (const NumberKey& n : keys) {
            for (const char* text : kNotNumbers) check(n, text, false);
            // A number made in code that is not finite (a document never holds one).
            check(n, std::nan(""), false);
            check(n, -HUGE_VAL, false);
        }
        for (std::uint64_t draw = 0; draw < draws; ++draw) {
            const NumberKey& n = keys[random() % keys.size()];
            check(n, hostile_text(random), random() % 2 == 0);
        }
    }
    // The three families' number keys: toskel_set's nine, the drum sampler's and the slicer's.
    EXPECT_GE(keys_seen, 60u);
}

// A seeded sweep over every number key with units of every kind: a number with a sign or none (one ASCII sign, two,
// another script's), a unit of the key's kind or another (spelled right, in another case, misspelled), after no
// space, an ASCII one or another script's (or a character that is no space). A refused unit is named, but one
// with a digit in it (":1" on another key) is no number at all. The oracle: a text is either taken
// with its documented meaning (the command does exactly what it does with the same number written plainly in the
// key's base unit) or refused with the key named, and a refused one changes nothing.
TEST_F(Studio, EveryNumberKeyReadsEveryUnitAsItsKindSaysOrRefusesIt) {
    std::mt19937 random(97);
    const std::uint64_t draws = sweep_draws();
    std::size_t taken = 0, refused = 0;
    for (const Family family : {Family::gravlok, Family::pruv, Family::toskel}) {
        const commands::model::Plugin at_start = start(family, model);
        const std::vector<NumberKey> keys = number_keys(at_start.kind);
        ASSERT_FALSE(keys.empty()) << at_start.kind;
        for (std::uint64_t draw = 0; draw < draws; ++draw) {
            const NumberKey& n = keys[random() % keys.size()];
            const korvane_test::UnitText typed = korvane_test::draw_unit_text(random, unit_of(n));
            const std::string& text = typed.text;
            json args = json::object();
            for (const commands::Key& other : n.command->keys) {
                if (other.required) args[std::string(other.name)] = "all";
            }
            const json sent = n.with(args, text);
            SCOPED_TRACE(at_start.kind + " " + std::string(n.command->name) + " " +
                         sent.dump(-1, ' ', false, json::error_handler_t::replace));
            commands::model::Plugin m = at_start;
            const std::optional<commands::Reply> reply = commands::plugin_command(m, n.command->name, sent);
            ASSERT_TRUE(reply);
            if (!typed.plain) {
                ++refused;
                ASSERT_FALSE(reply->ok()) << reply->value().dump();
                EXPECT_NE(reply->error().find(n.name()), std::string::npos) << reply->error();
                if (!typed.refused_unit.empty()) {
                    EXPECT_NE(reply->error().find("'" + typed.refused_unit + "' is not a unit it takes"),
                              std::string::npos)
                        << reply->error();
                }
                EXPECT_EQ(m, at_start);
                continue;
            }
            ++taken;
            // The same number written plainly in the key's base unit, with the same sign.
            const std::string& plain = *typed.plain;
            commands::model::Plugin same = at_start;
            const std::optional<commands::Reply> plain_reply =
                commands::plugin_command(same, n.command->name, n.with(args, plain));
            ASSERT_TRUE(plain_reply);
            EXPECT_EQ(reply->ok(), plain_reply->ok()) << (reply->ok() ? plain_reply->error() : reply->error());
            if (reply->ok() && plain_reply->ok()) {
                EXPECT_EQ(reply->value(), plain_reply->value());
            }
            EXPECT_EQ(m, same) << plain;
        }
    }
    EXPECT_GT(taken, draws / 4);
    EXPECT_GT(refused, draws / 4);
}

// The range a number key's refusal names, read back from the words range_text writes: "A to B unit", "A unit or
// more", "more than A unit", "more than A, up to B unit" or one value "A unit".
struct NamedRange {
    double lowest = 0.0, highest = HUGE_VAL;
    bool lowest_taken = true;  // false for "more than A"
};

std::optional<NamedRange> range_named(const std::string& error) {
    const std::string marker = "is out of range (";
    const std::size_t at = error.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string text = error.substr(at + marker.size());
    text = text.substr(0, text.find(')'));
    NamedRange r;
    if (text.starts_with("more than ")) {
        r.lowest_taken = false;
        text = text.substr(10);
    }
    char* end = nullptr;
    r.lowest = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    const std::string rest(end);
    if (const std::size_t to = rest.find(" to "); to != std::string::npos) {
        r.highest = std::strtod(rest.c_str() + to + 4, nullptr);
    } else if (const std::size_t up = rest.find(", up to "); up != std::string::npos) {
        r.highest = std::strtod(rest.c_str() + up + 8, nullptr);
    } else if (rest.find("or more") == std::string::npos && r.lowest_taken) {
        r.highest = r.lowest;
    }
    return r;
}

// Both ends of every number key's range, as its refusals name the range: each end is taken by the command table
// and by the command (which answers as it does for a number inside the range), and a number one step past an end
// is refused, changing nothing: a small step (a thousandth of the range) for any reason, a whole step as out of
// range. "More than A" takes no A. The keys that move a cut's bounds have no range: a move stops at a bound.
TEST_F(Studio, EveryNumberKeyTakesBothEndsOfItsRangeAndRefusesOnePast) {
    std::size_t ends_seen = 0;
    std::vector<std::string> unbounded;
    for (const Family family : {Family::gravlok, Family::pruv, Family::toskel}) {
        const commands::model::Plugin at_start = start(family, model);
        for (const NumberKey& n : number_keys(at_start.kind)) {
            const commands::Command& c = *n.command;
            json args = json::object();
            for (const commands::Key& other : c.keys) {
                if (other.required) args[std::string(other.name)] = "all";
            }
            SCOPED_TRACE(at_start.kind + " " + std::string(c.name) + " " + n.name());
            // What refuses a number: the command table, or the command where the range hangs on the model (a
            // cut's times on its recording).
            const auto refusal = [&](double v) -> std::optional<std::string> {
                if (auto refused = commands::refused(c, n.with(args, v))) return refused;
                commands::model::Plugin m = at_start;
                const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, n.with(args, v));
                if (reply && !reply->ok()) return reply->error();
                return std::nullopt;
            };
            const std::optional<std::string> too_high = refusal(1e12);
            const std::optional<std::string> too_low = refusal(-1e12);
            if (!too_low && !too_high) {
                // A key with no range of its own: a move held where it would pass a bound.
                unbounded.push_back(std::string(c.name) + " " + n.name());
                continue;
            }
            ASSERT_TRUE(too_low) << "-1e12 is taken";
            const std::optional<NamedRange> range = range_named(*too_low);
            ASSERT_TRUE(range) << *too_low;
            if (too_high) {
                EXPECT_EQ(range_named(*too_high).value_or(NamedRange{}).highest, range->highest) << *too_high;
            }
            const auto answer = [&](double v) {
                commands::model::Plugin m = at_start;
                const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, n.with(args, v));
                EXPECT_TRUE(reply);
                return std::pair{reply ? reply->ok() : false, reply && !reply->ok() ? reply->error() : std::string()};
            };
            const double inside = number_within(n, args);
            const bool answers_inside = answer(inside).first;
            const double span = std::isinf(range->highest) ? std::max(1.0, std::abs(range->lowest)) : range->highest - range->lowest;
            std::vector<std::pair<double, double>> ends;  // an end and the direction past it
            if (range->lowest_taken) ends.emplace_back(range->lowest, -1.0);
            if (!std::isinf(range->highest)) ends.emplace_back(range->highest, 1.0);
            for (const auto& [end, out] : ends) {
                SCOPED_TRACE(core::number_text(end));
                ++ends_seen;
                EXPECT_EQ(commands::refused(c, n.with(args, end)), std::nullopt);
                const auto [ok, error] = answer(end);
                EXPECT_EQ(ok, answers_inside) << error;
                EXPECT_EQ(error.find("out of range"), std::string::npos) << error;
                for (const double step : {span / 1000, 1.0}) {
                    const double past = end + out * step;
                    commands::model::Plugin m = at_start;
                    const std::optional<commands::Reply> reply = commands::plugin_command(m, c.name, n.with(args, past));
                    ASSERT_TRUE(reply);
                    ASSERT_FALSE(reply->ok()) << core::number_text(past) << " is taken";
                    EXPECT_EQ(reply->error().rfind(n.name() + ": ", 0), 0u) << reply->error();
                    if (step == 1.0) {
                        EXPECT_NE(reply->error().find("out of range"), std::string::npos) << reply->error();
                    }
                    EXPECT_EQ(m, at_start);
                }
            }
            if (!range->lowest_taken) {
                EXPECT_TRUE(commands::refused(c, n.with(args, range->lowest))) << "more than the lowest takes it";
            }
        }
    }
    EXPECT_GE(ends_seen, 100u);
    // A cut's bounds move by milliseconds and stop 20 ms from the other bound and at the recording's ends.
    EXPECT_EQ(unbounded, (std::vector<std::string>{"pruv_slice start_ms", "pruv_slice end_ms"}));
}

// What the sweep covers, as a user sent it: each is refused with the key named, and the same command with a
// number changes the model (so the refusal is what kept it as it was).
TEST_F(Studio, NotANumberTextsAreRefusedWhereTheyWouldHaveActed) {
    const std::string not_a_number = R"( is not a number (use 3, "+2" or "-1.5"))";
    const struct Case {
        Family family;
        std::string name;
        json args;     // holds @ where the text goes
        std::string key;
        std::string text;
    } cases[] = {
        {Family::pruv, "pruv_slice", {{"slice", "all"}, {"end_ms", "@"}}, "end_ms", "nan()"},
        {Family::pruv, "pruv_slice", {{"slice", 0}, {"gain_db", "@"}}, "gain_db", "-nan()"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "room"}, {"level_db", "@"}}, "level_db", "nan()"},
        {Family::gravlok, "gravlok_mic_set", {{"mic", "all"}, {"set", {{"pan", "@"}}}}, "pan", "nan(1) dB"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"level_db", "@"}}}}, "level_db", "nan()"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"tune_st", "@"}}}}, "tune_st", "nan()"},
        {Family::gravlok, "gravlok_pad_set", {{"pad", "all"}, {"set", {{"pan", "@"}}}}, "pan", "inf"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"level_db", "@"}}}}, "level_db", "nan()"},
        {Family::gravlok, "gravlok_mix", {{"bus", {{"glue", "@"}}}}, "glue", "1e400"},
        {Family::toskel, "toskel_set", {{"gain", "@"}}, "gain", "nan()"},
        {Family::toskel, "toskel_set", {{"bass", "+1"}, {"treble", "@"}}, "treble", "0x1p3"},
    };
    for (const Case& c : cases) {
        const auto placed = [&](const json& v) {
            json args = c.args;
            for (auto& [k, value] : args.items()) {
                if (value == "@") value = v;
                if (value.is_object())
                    for (auto& [kk, inner] : value.items())
                        if (inner == "@") inner = v;
            }
            return args;
        };
        SCOPED_TRACE(c.name + " " + placed(c.text).dump());
        const commands::model::Plugin at_start = start(c.family, model);
        commands::model::Plugin m = at_start;
        const std::optional<commands::Reply> refused = commands::plugin_command(m, c.name, placed(c.text));
        ASSERT_TRUE(refused);
        ASSERT_FALSE(refused->ok()) << refused->value().dump();
        EXPECT_EQ(refused->error(), c.key + ": '" + c.text + "'" + not_a_number);
        EXPECT_EQ(m, at_start);
        const std::optional<commands::Reply> acted = commands::plugin_command(m, c.name, placed("0.25"));
        ASSERT_TRUE(acted && acted->ok()) << (acted ? acted->error() : "not mine");
        EXPECT_NE(m, at_start);
    }
}

// The router answers exactly the commands of the families' tables: each listed command is answered for its own
// kind, and a name no table lists is left to the caller ("not mine").
TEST_F(Studio, TheRouterAnswersTheCommandsTheTablesList) {
    for (const Family family : {Family::gravlok, Family::pruv, Family::toskel}) {
        const commands::model::Plugin at_start = start(family, model);
        const std::span<const commands::Command> listed = commands::family_commands(at_start.kind);
        ASSERT_FALSE(listed.empty()) << at_start.kind;
        for (const commands::Command& c : listed) {
            commands::model::Plugin m = at_start;
            // Arguments that hold no keys: every command answers (an error or a reply), none says "not mine".
            EXPECT_TRUE(commands::plugin_command(m, c.name, json::array())) << c.name;
            EXPECT_EQ(commands::find_command(listed, c.name), &c);
        }
        commands::model::Plugin m = at_start;
        EXPECT_FALSE(commands::plugin_command(m, at_start.kind + "_bogus", json::object())) << at_start.kind;
    }
    EXPECT_TRUE(commands::family_commands("nimb").empty());
    // toskel_set reads every parameter row but the A/B switch, and reset.
    std::vector<std::string> expected;
    for (const dsp::ParamSpec& row : dsp::builtin_info("toskel")->params)
        if (row.name != "ab") expected.emplace_back(row.name);
    expected.emplace_back("reset");
    std::vector<std::string> keys;
    for (const commands::Key& k : commands::find_command(commands::family_commands("toskel"), "toskel_set")->keys)
        keys.emplace_back(k.name);
    EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace gravlok_test
