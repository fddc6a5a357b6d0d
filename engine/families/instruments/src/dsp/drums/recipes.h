// The drum synthesizer's per-pad recipes: the Studio kit and the changes that make Deep, Electro and Dusty.
// Depends on dsp/drums/pads.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/drums/pads.h"

namespace dsp::drums {

enum class NoiseMode : std::uint8_t { low_pass = 0, band_pass = 1, high_pass = 2 };

// How one pad sounds: a pitch-swept sine body, filtered noise, a cluster of six square waves ("metal") and a
// short click. A layer whose amount is 0 is silent. Frequencies in Hz, times in seconds.
struct Recipe {
    float start_hz, end_hz, sweep_s;
    float body, body_decay_s;
    float noise, noise_decay_s, cutoff_hz, q;
    float metal, metal_decay_s, metal_base_hz;
    float click;
    float pan;  // -1 left .. +1 right
    float level;
    NoiseMode noise_mode;
    bool clap;  // the noise plays three bursts first
};

enum class Kit : std::uint8_t { studio = 0, deep = 1, electro = 2, dusty = 3 };

// [any thread] The recipes of the twelve pads for a kit.
std::array<Recipe, kPadCount> kit_recipes(Kit kit) noexcept;

}  // namespace dsp::drums
