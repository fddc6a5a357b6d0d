// Filling the voices' shared record from raw parameter values without smoothing.
#include "dsp/nimb/voice/shared.h"

#include <algorithm>

#include "dsp/nimb/param_model.h"
#include "dsp/nimb/voice/osc_math.h"

namespace dsp::nimb::voice {
namespace {

// Derives the rest of the shared record from params: refresh rebuilds the value arrays and LFO
// settings, then compile rebuilds the slots and flags from the same raw values. Whoever writes
// params must call one of them before voices render, or they keep using the old slots and flags.
constexpr std::size_t kOscOn = 0, kOscWarp = 14, kOscWarpSrc = 16;  // offsets in an oscillator's rows

}  // namespace

void Shared::set_defaults() noexcept {
    const auto specs = rows();
    for (std::size_t i = 0; i < kNumRows; ++i) params[i] = float(specs[i].def);
    tempo = 120.0f;
    refresh();
}

void Shared::refresh() noexcept {
    for (std::size_t i = 0; i < kNumRows; ++i) plain[i] = params[i];
    for (std::size_t row : dests()) {
        // Destination rows overwrite the plain copy with the round trip through normalised units,
        // the units in which slots are summed.
        norm[row] = to_norm(row, params[row]);
        plain[row] = nimb::from_norm(row, norm[row]);
    }

    for (std::size_t n = 0; n < kNumLfos; ++n) lfos[n] = lfo_settings(params, n, tempo);
    compile();
}

CompiledSlots Shared::compile() noexcept {
    const CompiledSlots compiled = compile_slots(params);
    slots = compiled.voice;
    slot_count = compiled.voice_count;

    needed = {};
    needed[0] = true;  // the amplitude envelope always runs
    for (std::size_t i = 0; i < slot_count; ++i) {
        need(slots[i].source);
        need(slots[i].via);
    }

    modulator = {};
    for (std::size_t n = 0; n < kNumOscs; ++n) {
        const float* osc = params.data() + kOscRow + n * kOscStride;
        const unsigned warp = unsigned(std::max(osc[kOscWarp], 0.0f));
        // An oscillator that is off asks for no modulator, though it can still serve as the source
        // of another.
        if (!(osc[kOscOn] >= 0.5f) || !(warp == kWarpFm || warp == kWarpRing)) continue;
        // Source values of 3 and above all mean the sub.
        modulator[std::min(unsigned(std::max(osc[kOscWarpSrc], 0.0f)), 3u)] = true;
    }
    return compiled;
}

}  // namespace dsp::nimb::voice
