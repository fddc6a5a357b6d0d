// The mono/duo synthesizer's processor: keeps the 195 parameter values, turns the host's notes (directly or
// through the arpeggiator and sequencer) into the one voice's notes, renders the voice at 4x, decimates it,
// runs the tape delay and the spring, applies the output level with a soft knee and publishes meters. Depends
// on the sorva blocks, tap::Traces and the processor interface.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/processor.h"
#include "dsp/sorva/env.h"
#include "dsp/sorva/fx.h"
#include "dsp/sorva/params.h"
#include "dsp/sorva/seq.h"
#include "dsp/sorva/voice.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::sorva::synth {

class Sorva final : public TracedProcessor {
public:
    static constexpr std::size_t kLatency = 24;  // the two half-band stages: 32/4 + 32/2 output samples
    static constexpr std::size_t kMaxKeys = 16;
    static constexpr std::size_t kSmoothed = 19;

    // [main thread] Row defaults, 48 kHz, idle.
    Sorva();

    // [main thread] Sizes the tape delay and the spring for the rate, then as reset. Allocates.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Every row from the map (a missing key takes its default), clamped and rounded as
    // its kind says. The first call also snaps the smoothing. Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] One row; answers true for every row (larger rows are ignored).
    bool set_param_real(std::size_t index, double value) noexcept override;
    // [audio thread] Renders the block against ctx.events and the pattern section's events; outputs replaced.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silent and idle; parameters, rate and buffers stay.
    void reset() noexcept override;
    std::size_t latency() const noexcept override { return kLatency; }

    // [audio thread, or tests] State views.
    bool idle() const noexcept { return idle_; }
    float param(std::size_t row) const noexcept { return params_[row]; }
    float glide_position(int voice) const noexcept { return glide_[voice].position; }
    const env::Env& amp_env() const noexcept { return aenv_; }
    const env::Env& filter_env() const noexcept { return fenv_; }
    std::size_t held_keys() const noexcept { return key_count_; }

private:
    struct Key {
        std::uint8_t note = 0, velocity = 0;
    };

    void store(std::size_t row, double value) noexcept;
    void snap_smoothing() noexcept;
    void smoothing_targets(std::array<float, kSmoothed>& t) const noexcept;

    void apply_host(MidiEvent e, std::uint64_t position, bool playing) noexcept;
    void apply_gen(const seq::SeqEvent& e) noexcept;
    void key_up(std::uint8_t note) noexcept;
    void push_key(std::uint8_t note, std::uint8_t velocity) noexcept;
    void remove_key(std::uint8_t note) noexcept;
    void retarget(bool allowed, float glide_ms) noexcept;
    void set_glides(float t1, float t2, bool allowed, float glide_ms) noexcept;
    void trigger() noexcept;
    void release() noexcept;
    void all_off() noexcept;

    void render(float* left, float* right, std::size_t frames, double tempo) noexcept;
    void prepare_voice() noexcept;
    void clear_tails() noexcept;

    std::array<float, kNumRows> params_{};
    float rate_ = 48000.0f;
    bool smoothing_ready_ = false;

    // Smoothing: targets and the two one-pole stages of every smoothed value.
    std::array<float, kSmoothed> target_{}, stage1_{}, stage2_{};
    float smooth_k_ = 0.0f;

    env::Env fenv_, aenv_;
    env::Lfo lfo_[2] = {env::Lfo(7), env::Lfo(19)};
    double lfo_inc_[2] = {0.0, 0.0};
    env::Drift drift_;
    env::Glide glide_[2];
    bool played_ = false;  // a note since the last prepare or reset: glides may slide
    std::uint32_t mod_noise_ = 0x0bad5eedu;

    struct ModRow {
        int src = 0, dst = 0;
        float amount = 0.0f;
    };
    std::array<ModRow, 6> mods_{};
    std::size_t mod_count_ = 0;
    float modwheel_ = 0.0f;  // panel + played wheel, per block
    // Sums of the matrix for the present output sample.
    float mod_pitch_ = 0.0f, mod_pitch2_ = 0.0f, mod_cutoff_ = 0.0f, mod_res_ = 0.0f, mod_wave_ = 0.0f,
          mod_pwm_ = 0.0f, mod_drive_ = 0.0f, mod_amp_ = 1.0f;
    float osc3_source_ = 0.0f;
    float resonance_now_ = 0.0f, drive_now_ = 0.0f;

    voice::Voice voice_;
    voice::Settings settings_;
    // The last input and result of each pure function the voice's settings take every output sample: the
    // inputs mostly hold still for many samples (the drift moves every 32), so most results are reused.
    struct Memo {
        float key = __builtin_nanf("");
        float value = 0.0f;
    };
    struct ShapeMemo {
        int wave = -1;
        float shape = __builtin_nanf(""), m = 0.0f;
        osc::WaveMix mix;
    };
    std::array<Memo, 5> increments_{};  // osc 1, 2, 3, sub, osc 3 in its low range
    std::array<ShapeMemo, 3> shapes_{};
    Memo drive_{};
    fx::HalfBand half_[2];
    fx::TapeDelay delay_;
    fx::Spring spring_;
    float delay_seconds_ = 0.35f;
    bool delay_active_ = false, spring_active_ = false;

    seq::Gen gen_;

    std::array<Key, kMaxKeys> keys_{};
    std::size_t key_count_ = 0;
    float velocity_ = 0.8f;
    float accent_ = 0.0f;
    float note_ = 60.0f;
    float bend_ = 0.0f;
    float wheel_ = 0.0f;
    float pressure_ = 0.0f;
    std::uint32_t note_on_count_ = 0;
    std::uint8_t last_midi_note_ = 60;
    std::uint64_t own_counter_ = 0;
    std::uint64_t silence_ = 0;
    bool idle_ = true;
    bool last_playing_ = false;
    float load_ = 0.0f;
    float peak_ = 0.0f;  // of the present render segment
};

}  // namespace dsp::sorva::synth
