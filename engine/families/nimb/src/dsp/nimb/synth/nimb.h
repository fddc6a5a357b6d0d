// The flagship wavetable synthesizer as a processor: 40 voice slots, note handling in poly, mono and legato
// modes with per-channel expression, the render loop in control blocks (smoothing, shared LFOs, chaos,
// synthesizer-wide modulation, mono-below filter, output gain and soft clip, idle detection), the user
// wavetables of its state text, and its meters. Depends on the voice, the effects rack, the wavetable bank, the
// row model, the biquad and the tap.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dsp/biquad.h"
#include "dsp/nimb/fx/rack.h"
#include "dsp/nimb/params.h"
#include "dsp/nimb/patch.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/voice/lfo.h"
#include "dsp/nimb/voice/modulation.h"
#include "dsp/nimb/voice/shared.h"
#include "dsp/nimb/voice/voice.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::nimb::synth {

// [any thread] The output safety curve: samples up to 0.708 in magnitude pass, louder ones ease into full scale,
// which they reach at 1.584.
float soft_clip(float y) noexcept;

// [any thread] Control block length in frames at a sample rate: 16 per 48 kHz (at least 16), at most 64.
std::size_t control_block(float sample_rate) noexcept;

class Nimb final : public TracedProcessor {
public:
    static constexpr std::size_t kVoices = 40;
    static constexpr std::size_t kStack = 32;

    struct StackEntry {
        std::uint8_t note = 0;
        float velocity = 0;
    };

    // [main thread] Every row at its default, all three oscillators and the fallback on factory table 0, idle.
    Nimb();

    // [main thread] Sizes voices for the rate, picks the control block and ends with reset.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] A whole map; missing keys take their defaults. An oscillator's new factory table
    // is taken when it is alive, else asked of the bank's builder thread (never built or waited for here).
    void set_params(const ParamMap& params) override;
    // [main thread] The user wavetables of the state text; rebuilt only when their content changed.
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] Why the last state text did not read (its user wavetables are then left empty).
    std::optional<std::string> state_error() const override { return state_error_; }
    // [audio thread] One row; structural rows are ignored. Always answers that it took the value.
    bool set_param_real(std::size_t index, double value) noexcept override;
    // [audio thread] Renders between events, sample-accurately; the outputs are replaced.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Every voice free, controllers, LFOs and smoothing settled; parameters kept.
    void reset() noexcept override;
    // [any thread, once prepared] The frames the rack's units add, on or off (the distortion's oversampling:
    // while it is off a plain delay of as much stands in), so no value moves it.
    std::size_t latency() const noexcept override;

    // Read-only views [audio thread, or while no audio thread runs].
    const std::array<voice::Voice, kVoices>& voices() const noexcept { return voices_; }
    const voice::Shared& shared() const noexcept { return *shared_; }
    bool idle() const noexcept { return idle_; }
    bool sustain() const noexcept { return sustain_; }
    std::size_t block_len() const noexcept { return block_len_; }
    std::size_t held() const noexcept { return down_.count(); }
    std::span<const StackEntry> note_stack() const noexcept { return {stack_.data(), stack_len_}; }
    float gain() const noexcept { return gain_; }
    std::uint64_t user_key() const noexcept { return user_key_; }
    const tables::Table* user_table(std::size_t slot) const noexcept { return user_tables_[slot].get(); }
    const std::array<float, voice::kNumSources>& sources() const noexcept { return sources_; }
    const fx::Rack& rack() const noexcept { return rack_; }

private:
    // Parameters and compilation.
    void settle() noexcept;
    void compile() noexcept;
    void lfo_params() noexcept;
    void retrigger_lfos() noexcept;
    void take_tables(std::span<const float, kNumRows> values) noexcept;
    void take_wanted() noexcept;
    void use_table(std::size_t n, const tables::Table* table) noexcept;  // one the engine keeps alive itself
    void store(std::size_t row, float value) noexcept;

    // Notes and controllers.
    void handle(MidiEvent event) noexcept;
    void note_on(std::uint8_t note, float velocity, std::uint8_t channel) noexcept;
    void note_off(std::uint8_t note) noexcept;
    void controller(std::uint8_t cc, std::uint8_t value, std::uint8_t channel) noexcept;
    voice::Voice& alloc() noexcept;
    void push_note(std::uint8_t note, float velocity) noexcept;
    void remove_note(std::uint8_t note) noexcept;
    std::uint8_t mode() const noexcept;
    std::size_t sounding() const noexcept;

    // Rendering.
    void render(float* left, float* right, std::size_t frames, const ProcessCtx& ctx, std::uint64_t p0) noexcept;
    void render_block(float* left, float* right, std::size_t n, const ProcessCtx& ctx, std::uint64_t p) noexcept;
    void run_lfos(float t, const ProcessCtx& ctx, std::uint64_t p) noexcept;
    const voice::Voice* global_mods() const noexcept;

    std::span<const float, fx::kRackValues> rack_params() const noexcept;

    fx::Rack rack_;
    std::array<voice::Voice, kVoices> voices_;
    std::array<bool, 128> sustained_{};
    std::unique_ptr<voice::Shared> shared_;
    std::array<std::uint64_t, kNumOscs> table_keys_{};
    static constexpr std::uint64_t kNoTable = ~std::uint64_t(0);
    std::array<std::uint64_t, kNumOscs> wanted_{kNoTable, kNoTable, kNoTable};  // factory tables not taken yet
    bool waiting_ = false;
    std::array<std::shared_ptr<const tables::Table>, patch::kUserSlots> user_tables_{};
    std::shared_ptr<const tables::Table> basic_;  // factory table 0: the fallback and the sub oscillator's
    tables::Reader reader_;                        // the factory tables the oscillators took
    std::uint64_t user_key_ = 0;
    std::optional<std::string> state_error_;
    std::array<Biquad, 2> mono_filters_{};
    std::array<voice::Slot, kNumMods> global_slots_{};
    std::size_t global_count_ = 0;
    std::array<voice::Lfo, kNumLfos> lfos_{};  // the shared LFOs: fade_time is the elapsed time, held the previous
                                               // random value, next the current one
    std::array<StackEntry, kStack> stack_{};
    std::size_t stack_len_ = 0;
    std::bitset<128> down_{};    // keys down: a key struck again is still one key, which one note-off lets go
    std::uint64_t note_counter_ = 0;
    std::size_t block_len_ = 16;
    std::uint64_t silence_ = 0;
    std::array<float, kNumRows> targets_{};
    std::array<float, 3> chaos_state_{0.1f, 0.0f, 20.0f};
    float mono_hz_ = 0;
    float note_hz_ = 220;
    std::array<float, fx::kRackValues> rack_values_{};
    std::array<float, fx::kRackValues> rack_offsets_{};
    std::array<float, voice::kNumSources> sources_{};
    float last_note_ = 60;
    std::uint32_t random_ = 0x2f6e2b1d;
    float bend_ = 0, modwheel_ = 0, aftertouch_ = 0;
    float gain_ = 0;
    float load_ = 0;
    std::array<bool, kNumRows> is_dest_{};
    bool moving_ = false, dirty_ = false, configured_ = false, sustain_ = false, idle_ = true;

    // Rows found by key once, at construction.
    std::size_t row_delay_on_ = 0, row_reverb_on_ = 0, row_shimmer_on_ = 0, row_resonator_on_ = 0,
                row_freeze_ = 0;
};

}  // namespace dsp::nimb::synth
