// The drum sampler panel's view of its kit, derived from the processor's state text: the parsed state, the kit
// document with the user's samples laid over it, the kit and mix values, the kit cache key and whether a pad is
// soloed. Rebuilt only when the state text, the rate or the kit library changes, or when it is 3 seconds old,
// so the file reads happen at most every 3 seconds while the panel draws. Depends on the sampler's state,
// effective values and kit documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/model.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/state/state.h"

namespace panels::gravlok {

inline constexpr double kDeriveSeconds = 3.0;

struct Derived {
    dsp::gravlok::state::State state;
    std::optional<std::string> state_text;
    std::optional<dsp::gravlok::kit::Manifest> kit;  // the effective kit document; none when it cannot be read
    std::optional<std::string> kit_error;  // why the state's kit folder is there but its document cannot be read
    std::string kit_folder;                // that folder's name, for the header
    dsp::gravlok::Base base;
    double rate = 0.0;
    std::uint64_t load_key = 0;
    double derived_at = 0.0;
    std::uint64_t generation = 0;
    bool any_solo = false;
    std::uint64_t rebuilds = 0;  // how many times the record was rebuilt (for tests)
};

// [main thread] Rebuilds `d` when the model's state text, the rate (by 0.5 Hz or more) or the library's
// generation changed, or `now` is 3 seconds past the last rebuild; otherwise leaves it alone. Never fails.
void gv_derive(Derived& d, const commands::model::Plugin& model, double rate, double now);

// [any thread] A pad's 39 effective values: the kit and mix values (table defaults when the note has none) with
// the user's values laid over.
dsp::gravlok::state::PadValues pad_values(const Derived& d, std::uint8_t note);
// [any thread] A mic's 3 effective values (zeros below the user's when the kit and mix give none).
dsp::gravlok::state::MicValues mic_values(const Derived& d, std::string_view mic);

}  // namespace panels::gravlok
