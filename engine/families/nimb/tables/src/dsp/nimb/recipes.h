// The recipe tables: 108 factory wavetables described by a generic method and its numbers, and the steps the
// methods share. Depends on dsp/nimb/tables.h.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string_view>

#include "dsp/nimb/tables.h"

namespace dsp::nimb::recipes {

using tables::Bin;

inline constexpr std::size_t kNumRecipes = 108;

// One recipe table, row r being bank index 52 + r. Arguments a method does not read are 0.
struct Recipe {
    std::string_view name;
    std::string_view category;
    std::string_view about;
    std::string_view method;
    std::size_t frames;
    std::array<float, 6> args;
};

extern const std::array<Recipe, kNumRecipes> RECIPES;

// [any thread] Writes the spectrum of one frame at position t (0..1) into the zeroed bins X (1024 of them) by
// the named method. False, with X untouched, for a method that is not one of the fifteen.
bool render(std::string_view method, const std::array<float, 6>& args, std::span<Bin> x, float t);

// [any thread] Adds source spectrum `id` to X: 0 (and above 7) saw, 1 square, 2 triangle, 3 sine, 4 12 %
// pulse, 5 bright saw, 6 soft saw, 7 saw with scattered phases. Negative ids count as 0.
void source(long long id, std::span<Bin> x);

// [any thread] Sets X[1..1023] from one cycle of f(p), p = i / 16384: a sine of amplitude A at harmonic k
// becomes a partial of amplitude A. X[0] is left alone.
void from_time(std::span<Bin> x, const std::function<double(double)>& f);

// [any thread] Passes the cycle of X, scaled to peak 1, through the waveshaper f; harmonics from 700 up are
// cleared.
void reshape(std::span<Bin> x, const std::function<double(double)>& f);

}  // namespace dsp::nimb::recipes
