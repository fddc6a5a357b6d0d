// Row numbers of the mono/duo synthesizer's parameter table, by name, for the code that reads the values.
// Depends on the row layout (dsp/sorva/params.h).
#pragma once

#include <cstddef>

#include "dsp/sorva/params.h"

namespace dsp::sorva::row {

enum : std::size_t {
    level_db = 0, voicing, priority, glide_ms, glide_mode, glide_curve, bend_range, modwheel, age, transpose, tune,
    env_trigger,
    osc1_wave = kOscRow,  // each oscillator: wave, shape, octave, semi, fine
    osc2_wave = osc1_wave + 5,
    osc3_wave = osc2_wave + 5,
    osc2_sync = osc3_wave + 5, osc3_lfo, osc3_keytrack, sub_octave, sub_wave, noise_type,
    mix_osc1 = kMixerRow, mix_osc2, mix_osc3, mix_sub, mix_noise, feedback, cutoff, resonance, slope, drive, keytrack,
    env_amount, bass_comp, filter_velocity,
    fenv = kEnvRow,  // each envelope: attack, decay, sustain, release, loop, velocity
    aenv = fenv + 6,
    lfo1 = kLfoRow,  // each LFO: shape, rate, sync, retrig
    mod1 = kModRow,  // each matrix row: src, dst, amount, wheel
    arp_on = kArpRow, arp_mode, arp_octaves, arp_rate, arp_gate, arp_swing, arp_latch, seq_on, seq_rate, seq_length,
    seq_gate, seq_swing, seq_latch,
    step1 = kStepRow,  // each step: note, on, tie, accent, glide
    out_drive = kOutRow, delay_on, delay_sync, delay_ms, delay_feedback, delay_mix, delay_tone, spring_on,
    spring_decay, spring_mix, spring_tone,
};

// Offsets inside an oscillator's five rows.
inline constexpr std::size_t wave = 0, shape = 1, octave = 2, semi = 3, fine = 4;

static_assert(osc2_sync == 27 && sub_octave == 30 && filter_velocity == 46 && aenv == 53 && spring_tone == 194);

}  // namespace dsp::sorva::row
