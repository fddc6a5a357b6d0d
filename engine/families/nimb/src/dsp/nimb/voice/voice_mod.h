// The modulation a flagship voice runs each control block: its four envelopes, its per-voice LFOs, its 23
// source values and the sums of the per-voice slots, and the voice values of parameters read through them.
// Depends on the shared record, the envelope, LFO and modulation records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/nimb/voice/env.h"
#include "dsp/nimb/voice/lfo.h"
#include "dsp/nimb/voice/modulation.h"
#include "dsp/nimb/voice/shared.h"

namespace dsp::nimb::voice {

// What the sources need to know of the note.
struct NoteState {
    float velocity = 0;  // 0..1
    float pitch = 60;    // the glided note
    std::uint8_t channel = 0;
};

class VoiceMod {
public:
    std::array<Env, kNumEnvs> env{};
    std::array<Lfo, kNumLfos> lfo{};
    ModSums sums{};
    std::array<float, kNumSources> sources{};
    float random = 0;             // the note's "random" source, [-1, 1)
    std::uint32_t generator = 1;  // the voice's random state, continued by its oscillators and noise

    // [audio thread] A new note: random value, LFO seeds and start phases, envelopes in attack from 0,
    // sums and sources cleared.
    void start(const Shared& shared, std::uint32_t seed) noexcept;
    // [audio thread] Envelopes attack again from their levels; LFOs whose retrigger is on restart.
    void retrigger(const Shared& shared) noexcept;
    // [audio thread] Key up: envelopes that are neither idle nor releasing release.
    void release() noexcept {
        for (Env& e : env) e.release();
    }
    // [audio thread] Every envelope idle at level 0.
    void zero() noexcept {
        for (Env& e : env) e.zero();
    }

    // [audio thread] One control block of dt ms: envelopes and LFOs (with last block's sums), sources, sums.
    void run(const Shared& shared, const NoteState& note, float dt) noexcept;

    // [audio thread] This voice's value of a row.
    float value(const Shared& shared, std::size_t row) const noexcept { return sums.value(shared, row); }
    // [audio thread] The settings of envelope e (0..3) for this voice: times and sustain as voice values,
    // curves raw.
    EnvSettings env_p(const Shared& shared, std::size_t e) const noexcept;
};

}  // namespace dsp::nimb::voice
