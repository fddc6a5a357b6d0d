// The tail rules the registration rows name: how long each plug-in's output takes to fall below -90 dB after
// its input stops (and its notes end), from its present parameters, not counting its latency. Depends on the
// registration table's rule type.
#pragma once

#include "dsp/registry.h"

namespace dsp::tails {

// [any thread] Instruments: they sound from notes, their own states (a kit's samples, a sequence) and the
// transport, which no parameter bounds: endless.
double instrument(const TailParams& p);
// [any thread] A note effect sends notes and no sound of its own: none.
double notes_only(const TailParams& p);
// [any thread] Output that is the input times a gain: none.
double gain_only(const TailParams& p);
// [any thread] Output that is the input through gains and gentle filters: their ringing, a constant that the
// processor contract's worst cases show holds at every setting, and the samples a section held at its clamp
// below half a low rate rings for.
double filters_only(const TailParams& p);

// [any thread] The compressor: filters_only, or the key high-pass's ring while the output is the key.
double compressor(const TailParams& p);

// [any thread] The rules below ask the processor's own code, which designs the filters it runs at the sample
// rate and counts their poles down to -90 dB from the most they can hold (dsp/ring.h), or counts its loops.
double saturator(const TailParams& p);
// [any thread] The character compressors: their output DC blocker.
double fet(const TailParams& p);
double opto(const TailParams& p);
// [any thread] Filters cornered in the lowest octaves (a cabinet, crossovers, an oversampler's filters): a
// constant that the processor contract's worst cases show holds at every setting, and the samples of the
// sections a low rate clamps, as above.
double low_filters(const TailParams& p);
// [any thread] The imager's bass mono, the bass enhancer's crossover and generator.
double imager(const TailParams& p);
double bass_enhancer(const TailParams& p);
double tube_eq(const TailParams& p);
double eq(const TailParams& p);
double autowah(const TailParams& p);
double chorus(const TailParams& p);
double flanger(const TailParams& p);
double phaser(const TailParams& p);
double delay(const TailParams& p);
double reverb(const TailParams& p);
double shimmer(const TailParams& p);
double shifter(const TailParams& p);
double retro(const TailParams& p);
// [any thread] The pitch corrector's grains (the corrector and the shifter that embeds it), from its `voice` range.
double pitch_grains(const TailParams& p);
double resonance(const TailParams& p);
double halftime(const TailParams& p);
double vocoder(const TailParams& p);

}  // namespace dsp::tails
