// The fifteen recipe methods; each writes one frame at position t into the zeroed bins X from the row's six
// arguments. Reached through recipes::render. Depends on dsp/nimb/recipes.h.
#pragma once

#include <array>
#include <span>

#include "dsp/nimb/recipes.h"

namespace dsp::nimb::recipes {

using Args = std::array<float, 6>;

void additive(const Args& a, std::span<Bin> x, float t);
void band(const Args& a, std::span<Bin> x, float t);
void chip(const Args& a, std::span<Bin> x, float t);
void comb(const Args& a, std::span<Bin> x, float t);
void crush(const Args& a, std::span<Bin> x, float t);
void fm(const Args& a, std::span<Bin> x, float t);
void fold(const Args& a, std::span<Bin> x, float t);
void growl(const Args& a, std::span<Bin> x, float t);
void metal(const Args& a, std::span<Bin> x, float t);
void morph(const Args& a, std::span<Bin> x, float t);
void organ(const Args& a, std::span<Bin> x, float t);
void pd(const Args& a, std::span<Bin> x, float t);
void sync(const Args& a, std::span<Bin> x, float t);
void vocal(const Args& a, std::span<Bin> x, float t);
void walk(const Args& a, std::span<Bin> x, float t);

}  // namespace dsp::nimb::recipes
