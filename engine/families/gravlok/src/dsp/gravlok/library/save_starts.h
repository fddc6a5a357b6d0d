// What a saved kit writes for each pad so that it plays as its source: the pad settings (the kit's own with the
// user's over them), and how much of the quiet before a group's sound its samples may lose, given how the pads
// that play them start into their samples. Plain functions; any thread. Depends on the state document, the kit
// documents and the sampler's value layers (mod/base.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/state/state.h"

namespace dsp::gravlok::library {

// [any thread] A saved pad's settings: the kit document's own, each under its field's name (the last of a field's
// aliases in key order, as the sampler reads them; keys of no field kept as they are), with the user's values of
// the pad over them (keys the state lays over: the fields' names).
kit::Params saved_pad_settings(const kit::Params& own, const state::Values* user);

// How a pad plays under one selection of the state's (no mix, or one of the kit's mixes), as the source kit gives
// it with the user's values over it.
struct PadWay {
    double start_ms = 0;   // how far it starts into its samples
    bool reverse = false;
    double pitch = 1;      // sample time per output time
    bool flat = true;      // no attack, hold and decay or gate: its envelope is 1 from the hit on
    bool saved_start = false;  // its start is the saved pad settings' (neither the user's nor a mix's)
};

// One pad of a saved kit: its saved settings' start (clamped) and direction, and every way it plays.
struct PadPlay {
    double start_ms = 0;
    bool reverse = false;
    std::vector<PadWay> ways;
};

// [any thread] Each pad of `saved` (the source's pads in order, with their saved settings), under the state and
// with no mix, then with each mix of `source` selected.
std::vector<PadPlay> pad_plays(const state::State& state, const kit::Manifest& source,
                               const std::vector<kit::PadDef>& saved);

// [any thread] The saved start of a pad whose samples lose `cut` frames (at 48 kHz) from their beginning: less by
// the cut, never below 0; a reversed pad's is unchanged (it starts from the samples' end).
double cut_start(const PadPlay& pad, std::size_t cut);

// [any thread] The most of `quiet` frames before a group's first sound (its earliest onset, in frames at 48 kHz)
// that may be cut from all of its samples, so that every hit of `pads` (the pads playing the group) plays as its
// source, at most moved earlier as a whole: each pad's saved start taken down by the cut, a start the cut would
// pass leaving the hit at the samples' beginning only where its envelope is flat and a start's 1 ms fade-in fell
// on quiet; a start the save does not write (the user's, a mix's) allows no cut, unless it is 0.
std::size_t allowed_cut(std::size_t quiet, std::size_t onset, const std::vector<const PadPlay*>& pads);

}  // namespace dsp::gravlok::library
