// The basic synthesizer: 16 voices, each one band-limited oscillator (saw, square, sine or triangle), a
// linear-attack exponential ADSR and a resonant low-pass biquad, summed in mono into both outputs. A stolen
// voice's sound fades out over 4 ms while the new note starts. Depends on
// dsp::Biquad, tap::Traces and the processor interface.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/corner_glide.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::synth {

struct Voice {
    enum Stage : std::uint8_t { off = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

    std::uint64_t stamp = 0;  // the note counter at its note-on: the smallest is the oldest
    float velocity = 0.0f;    // MIDI velocity / 127
    float phase = 0.0f;       // [0, 1)
    float increment = 0.0f;   // phase advance per sample
    float level = 0.0f;       // envelope value
    Biquad filter;
    std::uint8_t note = 0;
    std::uint8_t stage = off;
};

class Synth final : public TracedProcessor {
public:
    static constexpr std::size_t kVoices = 16;

    // [main thread] Silent voices; the envelope rates and filters of the default parameters at 48 kHz.
    Synth();

    // [main thread] Stores the rate for the next set_params and note-ons; designs nothing itself.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Derives the envelope rates, the filter design and the output gain, and redesigns
    // every voice filter without clearing its state; a new cutoff glides there (see dsp::CornerGlide), one
    // design per frame. Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] Renders the block sample-accurately against ctx.events (notes, note-offs, CC 120/123);
    // the outputs are replaced.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Every voice silent at once.
    void reset() noexcept override;

    // [audio thread, or while no audio thread runs] Read-only view of the voices, for tests.
    const std::array<Voice, kVoices>& voices() const noexcept { return voices_; }

private:
    void handle(MidiEvent event) noexcept;
    void note_on(std::uint8_t note, std::uint8_t velocity) noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;
    void render_voices(float* left, float* right, std::size_t frames) noexcept;
    void design_voices(float cutoff) noexcept;

    // A stolen voice's sound, played on at its level with a linear fade to silence.
    struct Fading {
        Voice voice;
        std::uint32_t left = 0;  // samples of fade to go
    };
    static constexpr std::uint32_t kStealFade = 192;  // 4 ms at 48 kHz

    std::array<Voice, kVoices> voices_{};
    std::array<Fading, kVoices> fading_{};
    std::uint64_t note_counter_ = 0;
    float sample_rate_ = 48000.0f;
    float attack_step_ = 0.0f;
    float decay_coef_ = 0.0f;
    float sustain_ = 0.7f;
    float release_coef_ = 0.0f;
    float cutoff_ = 6000.0f;
    CornerGlide corner_;
    float resonance_ = 0.8f;
    float gain_ = 0.25f;
    std::uint8_t wave_ = 0;
};

}  // namespace dsp::synth
