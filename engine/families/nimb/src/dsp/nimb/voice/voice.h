// One sounding note of the flagship synthesizer: three wavetable oscillators with unison and warp, a sub
// oscillator and noise into three buses, the two filters, the amplitude envelope, glide, and the short fade of
// a stolen voice. The engine keeps the slots, calls start, slide, release and kill, and renders every voice
// that is not free once per control block. Depends on the shared record, the voice's modulation, the filter
// section, the oscillator arithmetic, the noise source and the wavetable bank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/nimb/filter/filter.h"
#include "dsp/nimb/voice/env.h"
#include "dsp/nimb/voice/filter_section.h"
#include "dsp/nimb/voice/noise.h"
#include "dsp/nimb/voice/osc_math.h"
#include "dsp/nimb/voice/shared.h"
#include "dsp/nimb/voice/voice_mod.h"

namespace dsp::nimb::voice {

class Voice {
public:
    enum State : std::uint8_t { kFree = 0, kHeld = 1, kReleased = 2, kStolen = 3 };

    // [main thread] Sizes the filters for the rate.
    void prepare(float sample_rate);

    // [audio thread] A new note in this slot; start_pitch is the note itself, or the note to glide from.
    void start(const Shared& shared, std::uint8_t note, std::uint8_t channel, std::uint64_t stamp,
               std::uint32_t seed, float velocity, float start_pitch) noexcept;
    // [audio thread] Mono and legato play: a new note for the playing voice, gliding when glide is set; a
    // released voice always restarts its envelopes.
    void slide(const Shared& shared, std::uint8_t note, bool retrigger, std::uint64_t stamp, float velocity) noexcept;
    // [audio thread] Key up: a held voice releases.
    void release() noexcept;
    // [audio thread] The engine takes the slot for another note: the voice fades out over 4 ms, then is free.
    void steal() noexcept {
        if (state_ != kFree) state_ = kStolen;
    }
    // [audio thread] Frees the slot at once.
    void kill() noexcept;

    // [audio thread] Renders min(n, 64) frames and adds them into the two slices.
    void render(const Shared& shared, float* left, float* right, std::size_t n) noexcept;

    // [audio thread] The settings of envelope e (0..3) for this voice.
    EnvSettings env_p(const Shared& shared, std::size_t e) const noexcept { return mod_.env_p(shared, e); }

    State state() const noexcept { return State(state_); }
    std::uint8_t note() const noexcept { return note_; }
    std::uint8_t channel() const noexcept { return channel_; }
    std::uint64_t stamp() const noexcept { return stamp_; }
    float pitch() const noexcept { return pitch_; }
    float velocity() const noexcept { return velocity_; }
    // [audio thread] How loud the voice is now, for choosing which one to take over: the amplitude envelope's
    // level times the fade of a stolen voice.
    float loudness() const noexcept { return mod_.env[0].level * fade_; }
    const VoiceMod& modulation() const noexcept { return mod_; }

private:
    struct Osc {
        std::array<std::uint32_t, kMaxUnison> phase{};
        std::array<std::uint32_t, kMaxUnison> increment{};
        std::uint32_t modulator_phase = 0;
        float gain_l = 0, gain_r = 0;
        float frame_position = 0;
        bool fresh = true;
    };
    using Block = std::array<float, 64>;

    void render_modulators(const Shared& shared, const float* osc_hz, float sub_hz, std::size_t b,
                           std::array<Block, 4>& out) noexcept;
    void render_osc(const Shared& shared, std::size_t n, float hz, const float* source_hz,
                    const std::array<Block, 4>& modulators, Buses& buses, std::size_t b) noexcept;
    void render_sub(const Shared& shared, float hz, Buses& buses, std::size_t b) noexcept;
    void render_noise(const Shared& shared, Buses& buses, std::size_t b) noexcept;
    bool ends(const Shared& shared, float target) const noexcept;

    std::uint8_t state_ = kFree;
    std::uint8_t note_ = 0;
    std::uint8_t channel_ = 0;
    std::uint64_t stamp_ = 0;
    float velocity_ = 0;
    float pitch_ = 60;
    float target_ = 60;
    float glide_rate_ = 0;  // semitones per ms; 0 jumps

    VoiceMod mod_;
    std::array<Osc, 3> osc_{};
    std::uint32_t sub_phase_ = 0, sub_increment_ = 0;
    float sub_gain_l_ = 0, sub_gain_r_ = 0;
    Noise noise_;
    float noise_gain_l_ = 0, noise_gain_r_ = 0;
    std::array<filter::Filter, 2> filters_;
    float rate_ = 48000;
    float amplitude_ = 0;
    float fade_ = 1;
    bool fresh_ = true;
};

}  // namespace dsp::nimb::voice
