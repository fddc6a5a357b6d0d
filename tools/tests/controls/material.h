// What the players' rows play: a folder of test material for this process (a kit, an instrument, a recording),
// written on first use and removed at exit, and the saved-state documents that name it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "contract.h"

namespace controls::material {

// The folder: its path is fixed for the process (rows name it before anything is written); a row's stimulus
// writes the part it plays the first time it is made.
std::filesystem::path folder();

enum class Part { kit, pruv, instruments };  // the kit, the recording, both instruments

// A stimulus of silence that first writes that part of the material (an instrument's input, with its samples on
// disk).
Stimulus silence_with(Part part, double seconds);

// The document a host saves for `plugin` (its short id) with every value at its default and `state` as the
// plug-in's own state text.
std::string document(const std::string& plugin, const nlohmann::json& state);

// The sampler's state on the test kit, with the user's own pad and mic values (objects keyed by note and by mic).
std::string kit_state(const nlohmann::json& pads, const nlohmann::json& mics);

// The kit's pads: a 220 Hz sine (1 s), white noise (1 s), a noise hit falling 60 dB in 0.3 s, a 660 Hz sine, a pad
// that plays the sine below velocity 64 and the noise from it, and one whose round robins are the sine and then
// the noise, and a two-channel one with the sine on its left and noise on its right; every pad on two mics,
// "close" and "room", that play the same file.
inline constexpr int kTonePad = 36, kNoisePad = 38, kHitPad = 42, kHighPad = 45, kLayeredPad = 47, kRobinPad = 49,
                     kStereoPad = 51;
inline constexpr double kToneHz = 220.0;

// The vocal slice instrument's state: a recording of a 220 Hz sine (slice 0, sung pitch 57), white noise (slice
// 1) and a noise hit (slice 2), each 0.5 s.
std::string pruv_state();
// The same on a two-channel recording of one 0.5 s cut (sung pitch 57): the sine on the left, noise on the right.
std::string pruv_stereo_state();

// The sampled player's state on an instrument of two outputs: "di" a 220 Hz sine, "amp" white noise, one zone
// rooted at 57 over every key, one layer. Its articulations: "sustain" (the first), "looped" (a sustain that loops
// from 0.05 to 0.15 s), "oneshot" (plays out whatever the note's length) and a release sound.
std::string sampled_state(const std::string& articulation = "");

// The same player on a fretted instrument of two strings: A (open 45) plays noise, E (open 52, the higher) a
// pluck of noise and then a 220 Hz sine; each string holds 57, E at fret 5, A at fret 12. Moving the hand three
// frets or more sounds fret noise; a released note sounds a noise hit.
std::string fretted_state();

// The amp-capture player's starting rigs (its factory rigs: the guitar voicings, then the bass ones), as an axis
// whose choices load each rig as the player's state, named <instrument>_<voicing> ("guitar_crunch").
Axis starting_rigs();

}  // namespace controls::material
