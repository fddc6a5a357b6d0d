// Per-voice envelopes, LFOs, sources and slot sums of the flagship synthesizer.
#include "dsp/nimb/voice/voice_mod.h"

#include <algorithm>

#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::voice {
namespace {

// Offsets of an envelope's rows and of an LFO's rows.
constexpr std::size_t kAttack = 0, kHold = 1, kDecay = 2, kSustain = 3, kRelease = 4, kAttackCurve = 5,
                      kDecayCurve = 6, kReleaseCurve = 7;
constexpr std::size_t kLfoRate = 1, kLfoSync = 2, kLfoRetrig = 3, kLfoPoly = 4, kLfoPhase = 5;

}  // namespace

// run calls this before it refreshes the sums, so a slot aimed at an envelope time or sustain
// takes effect one control block after its source moves.
EnvSettings VoiceMod::env_p(const Shared& shared, std::size_t e) const noexcept {
    const std::size_t r = kEnvRow + e * kEnvStride;
    EnvSettings s;
    s.attack = value(shared, r + kAttack);
    s.hold = value(shared, r + kHold);
    s.decay = value(shared, r + kDecay);
    s.sustain = value(shared, r + kSustain);
    s.release = value(shared, r + kRelease);
    s.attack_curve = shared.params[r + kAttackCurve];
    s.decay_curve = shared.params[r + kDecayCurve];
    s.release_curve = shared.params[r + kReleaseCurve];
    return s;
}

void VoiceMod::start(const Shared& shared, std::uint32_t seed) noexcept {
    // The forced low bit keeps the generator state from starting at zero; the cost is that seeds 6
    // and 7 start the same sequence.
    std::uint32_t s = seed | 1u;
    random = bipolar(step(s));
    for (std::size_t n = 0; n < kNumLfos; ++n) {
        step(s);
        // The state is saved after the draws for the random source and the LFOs, so later draws in
        // retrigger continue the sequence.
        if (n + 1 == kNumLfos) generator = s;
        lfo[n].restart(shared.params[kLfoRow + n * kLfoStride + kLfoPhase], s);
    }
    for (Env& e : env) e.start();
    // run reads the sums before it writes them, so sums left from the slot's previous note would
    // bend the new note's first envelope times and LFO rates.
    sums.clear();
    sources = {};
}

void VoiceMod::retrigger(const Shared& shared) noexcept {
    for (Env& e : env) e.retrigger();
    for (std::size_t n = 0; n < kNumLfos; ++n) {
        const float* row = shared.params.data() + kLfoRow + n * kLfoStride;
        if (!(row[kLfoRetrig] > 0.5f)) continue;
        lfo[n].restart(row[kLfoPhase], step(generator));
    }
}

void VoiceMod::run(const Shared& shared, const NoteState& note, float dt) noexcept {
    for (std::size_t e = 0; e < kNumEnvs; ++e) {
        // A skipped envelope is not advanced, and its source keeps the last value written.
        if (e != 0 && !shared.needed[e]) continue;  // the amplitude envelope always runs
        sources[kEnv1 + e] = env[e].advance(env_p(shared, e), dt);
    }

    for (std::size_t n = 0; n < kNumLfos; ++n) {
        if (!shared.needed[kNumEnvs + n]) continue;
        const std::size_t r = kLfoRow + n * kLfoStride;
        // With poly off the voice takes the shared LFO value, and its own LFO stands still at its
        // phase.
        if (!(shared.params[r + kLfoPoly] > 0.5f)) {
            sources[kLfo1 + n] = shared.lfo_values[n];
            continue;
        }
        LfoSettings settings = shared.lfos[n];
        // A free-running rate follows this voice's modulation; a synced one keeps the tempo's.
        if (sums.sum[r + kLfoRate] != 0.0f && shared.params[r + kLfoSync] < 0.5f) {
            settings.rate = value(shared, r + kLfoRate);
        }
        sources[kLfo1 + n] = lfo[n].advance(settings, lfo_steps(shared.params, n), dt);
    }

    // A channel past the last one reads the last one, which keeps both per-channel lookups below
    // in range.
    const std::size_t ch = std::min<std::size_t>(note.channel, kNumChannels - 1);
    sources[kVelocity] = note.velocity;
    // Pitch 60 maps to 0 and an octave to 0.2, so 72 gives 0.2 and anything from 120 up gives 1.
    sources[kKeytrack] = std::clamp((note.pitch - 60.0f) / 60.0f, -1.0f, 1.0f);
    sources[kAftertouch] = shared.aftertouch;
    sources[kModwheel] = shared.modwheel;
    sources[kPitchbend] = shared.bend;
    sources[kRandom] = random;
    for (std::size_t m = 0; m < shared.macros.size(); ++m) sources[kMacro1 + m] = shared.macros[m];
    sources[kChaos] = shared.chaos;
    sources[kFollower] = shared.follower;
    sources[kNotePressure] = ch == 0 ? shared.aftertouch : shared.channel_pressure[ch];
    sources[kNoteSlide] = shared.channel_slide[ch];

    sums.add(std::span<const Slot>(shared.slots.data(), shared.slot_count), sources);
}

}  // namespace dsp::nimb::voice
