// The built-in record of every plug-in id, one function each. Each record is defined beside its plug-in's
// own code; this header only gathers their declarations for the registration table (dsp/registry.cpp).
#pragma once

#include "dsp/processor.h"

namespace dsp::records {

// Mixing and colour effects.
const BuiltinInfo& eq();
const BuiltinInfo& compressor();
const BuiltinInfo& gate();
const BuiltinInfo& deesser();
const BuiltinInfo& saturator();
const BuiltinInfo& limiter();
const BuiltinInfo& delay();
const BuiltinInfo& reverb();
const BuiltinInfo& amp();
const BuiltinInfo& multiband();
const BuiltinInfo& imager();
const BuiltinInfo& transient();
const BuiltinInfo& chorus();
const BuiltinInfo& fet();
const BuiltinInfo& opto();
const BuiltinInfo& buscomp();
const BuiltinInfo& clipper();
const BuiltinInfo& tubeeq();
const BuiltinInfo& retro();
const BuiltinInfo& bassenh();
const BuiltinInfo& phaser();
const BuiltinInfo& flanger();
const BuiltinInfo& tremolo();

// Amp-capture player.
const BuiltinInfo& toskel();

// Synthesizers and the effects made from the flagship synthesizer's rack units.
const BuiltinInfo& synth();
const BuiltinInfo& nimb();
const BuiltinInfo& drums();
const BuiltinInfo& sorva();
const BuiltinInfo& click();
const BuiltinInfo& ott();
const BuiltinInfo& pump();
const BuiltinInfo& gater();
const BuiltinInfo& shimmer();
const BuiltinInfo& shifter();
const BuiltinInfo& autowah();
const BuiltinInfo& distortion();

// Drum-kit sampler.
const BuiltinInfo& gravlok();

// Sample instruments.
const BuiltinInfo& pruv();
const BuiltinInfo& sampled();

// Vocal processors.
const BuiltinInfo& tune();
const BuiltinInfo& voice();
const BuiltinInfo& resonance();
const BuiltinInfo& rider();
const BuiltinInfo& halftime();
const BuiltinInfo& vocoder();

// Chord generator.
const BuiltinInfo& marlune();

}  // namespace dsp::records
