// The vocoder ("vocoder", shown as Dravi): the voice on the track shapes a carrier, band by band, so the carrier
// speaks the words. The carrier is its own synth of eight polyBLEP voices (saw, square, pulse or five detuned
// saws) playing notes that follow the voice, harmonise it, hold a chord or come from MIDI, with breath and
// consonant noise; or another track through the sidechain. No latency. Depends on the band bank, the note
// sources, the pitch detector and the traces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/processor.h"
#include "dsp/traced.h"
#include "dsp/tune/detector.h"
#include "dsp/tune/scale.h"
#include "dsp/vocoder/bank.h"
#include "dsp/vocoder/notes.h"

namespace dsp::vocoder {

// Note sources of the `notes` parameter.
enum NoteSource : std::uint32_t { kFollow = 0, kChord = 1, kMidi = 2, kHarmony = 3 };

// Meter slots of the tap.
enum VocoderMeter : std::size_t {
    kMeterBands = 0,       // bands in use
    kMeterDetected = 1,    // sung note (fractional MIDI), 0 while no voice is heard
    kMeterLowest = 2,      // lowest sounding carrier note, 0 when no voice is gated
    kMeterClasses = 3,     // pitch classes of the gated voices, bit 0 = C
    kMeterConsonant = 4,   // smoothed consonant detector
    kMeterInputPeak = 5,   // raised at the end of each block
    kMeterOutputPeak = 6,  // raised at the end of each block
    kMeterGate = 7,        // gate envelope
    kMeterSidechain = 8,   // 1 while the sidechain is the carrier
};

// [any thread] How long the output goes on after the voice falls silent and the notes end, at these parameters
// (keys the map lacks read as their rows' defaults): the voice gate closing, or with the vowel frozen on MIDI
// notes the voices' release and the carrier bands' ring; infinity for a frozen vowel on any other carrier.
double tail_seconds(const ParamMap& params);

// The MIDI carrier voices' release time constant, in seconds.
inline constexpr float kMidiRelease = 0.030f;

// [any thread] The band bank's settings the parameters give, held to their ranges (NaN edges at their lower ends).
BankSettings bank_settings(const ParamMap& params);

class Vocoder final : public TracedProcessor {
public:
    static constexpr std::size_t kVoices = 8;
    static constexpr std::size_t kOscillators = 5;
    static constexpr std::uint32_t kTick = 16;  // samples per control tick

    // [main thread] The record's defaults, prepared for 48 kHz.
    Vocoder();

    // [main thread] Detector, bank and tap for the rate; resets.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing; a new band count is taken behind a short fade.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place; MIDI notes play the synth in note source midi; the sidechain is the carrier when
    // `carrier` asks for it and the host routes one.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the bank, the detector and the voices' gates; notes, phases and stamps stay.
    void reset() noexcept override;

    // [any thread of the owner] For tests and the panel.
    const Bank& bank() const noexcept { return bank_; }
    float detected_note() const noexcept { return detected_; }
    struct VoiceView {
        float target, current, envelope, gate;
        std::uint8_t held;
    };
    VoiceView voice(std::size_t v) const noexcept {
        const Voice& x = voices_[v];
        return {x.target, x.current, x.envelope, x.gate, x.held};
    }
    const NoteSources& sources() const noexcept { return sources_; }
    // Oscillators per voice and their spread in cents at the present settings.
    std::uint32_t unison() const noexcept;
    float spread_cents() const noexcept;

private:
    struct Voice {
        float target = 48.0f;
        float current = 48.0f;
        float envelope = 0.0f;
        float gate = 0.0f;
        std::uint32_t stamp = 0;
        std::array<float, kOscillators> phase{};
        std::array<float, kOscillators> inc{};
        std::uint8_t held = 255;
    };

    void midi_event(MidiEvent e) noexcept;
    void control_tick() noexcept;
    float synth_sample() noexcept;

    // Settings.
    std::uint32_t carrier_ = 0;
    std::uint32_t source_ = kHarmony;
    std::uint32_t chord_ = kTriad;
    std::uint32_t wave_ = 3;
    std::uint32_t key_ = 0;
    std::int32_t root_ = 48;
    std::int32_t octave_ = 0;
    float snap_ = 1.0f;
    float glide_ms_ = 25.0f;
    float detune_ = 0.3f;
    float noise_ = 0.04f;
    float consonants_ = 0.6f;
    NoteMask mask_{};

    float sr_ = 48000.0f;
    Bank bank_;
    tune::Detector detector_;
    NoteSources sources_;
    std::array<Voice, kVoices> voices_{};
    std::uint64_t clock_ = 0;
    float detected_ = 0.0f;
    std::uint32_t note_ons_ = 0;
    float normaliser_ = 1.0f;
    float loudest_ = 0.0f;
    std::uint32_t noise_state_ = 625341585u;
    std::uint32_t counter_ = 0;
    std::uint32_t tap_counter_ = 0;
    std::uint32_t tap_interval_ = 60;
    float d_ = 1e-18f;  // the anti-denormal offset, alternating in sign
};

}  // namespace dsp::vocoder
