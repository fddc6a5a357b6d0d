// Pieces of the vocal slice processor's output chain that stand on their own: the soft limiter and the parameter
// maps of the four embedded effects. Depends on dsp/param_buf.h.
#pragma once

#include <cstddef>

#include "dsp/param_buf.h"

namespace dsp::pruv::engine {

// The embedded effects, in the order the chain runs them.
enum Effect : std::size_t { kSquashFx, kCompFx, kDelayFx, kReverbFx, kEffects };

// Up to three knob values an effect's map is made from.
struct EffectKnobs {
    double a = 0.0, b = 0.0, c = 0.0;
    friend bool operator==(const EffectKnobs&, const EffectKnobs&) = default;
};

// [any thread] Refills an effect's map from its knobs: squash (squash), compressor (comp), delay (delay,
// delay_sync, delay_feedback), reverb (reverb, reverb_size). Allocates only the first time.
void fill_effect(Effect effect, const EffectKnobs& knobs, ParamBuf& map);

// [audio thread] Above a magnitude of 0.8 the sample bends towards 1 and never passes it.
float soft_limit(float x) noexcept;

}  // namespace dsp::pruv::engine
