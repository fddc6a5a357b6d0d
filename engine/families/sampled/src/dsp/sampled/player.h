// The sampled-instrument player's processor: its state names an instrument package, which the loader brings in
// off the audio thread; MIDI notes go to a playing profile that starts voices in the pool; the voices are
// rendered, then the output level, a tilt EQ around 700 Hz and (for two-output instruments) an equal-power
// blend finish the sound. A new instrument takes over at a block start while the old one's voices fade over
// 12 ms. Depends on the loader, the voice pool, the profiles, the library and the processor interface.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dsp/processor.h"
#include "dsp/sampled/load.h"
#include "dsp/sampled/profile.h"
#include "dsp/sampled/state.h"
#include "dsp/sampled/voice.h"

namespace dsp::sampled::player {

// Meter slots of the tap.
enum TapSlot : std::size_t {
    kLoadState = 0,  // 1 the wanted instrument plays, 0.5 wanted but not here yet, 0 none wanted
    kActiveVoices = 1,
    kArticulation = 2,
    kOutputPeak = 3,
    kLastFret = 4,
    kStringLevels = 8,   // 8 values
    kStringFrets = 16,   // 8 values: fret + 1, 0 silent
    kLastNote = 24,      // articulation, zone, layer, round robin, note counter
};

// [any thread] Articulation names compared without regard to case.
inline std::uint64_t name_hash(std::string_view text) { return load::name_hash(text); }

class Sampler final : public Processor {
public:
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t kParams = 12;

    // [main thread] No instrument wanted; the record's defaults.
    Sampler();

    void prepare(std::size_t max_frames, float sample_rate) override;
    void set_params(const ParamMap& params) override;
    void set_log(std::shared_ptr<HostLog> log) override { slot_->log = std::move(log); }
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] Why the last state text did not read (no instrument plays).
    std::optional<std::string> state_error() const override { return state_error_; }
    bool set_param_real(std::size_t index, double value) noexcept override;
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    void reset() noexcept override;
    void set_offline(bool offline) override;
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    // [main thread] Asks the loader for the wanted instrument (or empties the slot); waits when offline.
    void request();
    // [main thread] Waits up to the timeout for the wanted instrument; true when it is in the slot (or nothing
    // is wanted).
    bool wait_loaded(std::chrono::nanoseconds timeout);
    // [main or audio thread] The current articulation from the wanted name.
    void resolve_art() noexcept;
    // [audio thread] The largest stamp any voice has had.
    std::uint64_t voices_started() const noexcept { return voices_.voices_started(); }
    // [audio thread] The voice of the note started last after the stamp, if any.
    std::optional<std::size_t> note_started(std::uint64_t stamp) const noexcept;

    // For tests: the pool, the current articulation and the instrument the slot holds.
    const voice::Voices& voices() const noexcept { return voices_; }
    std::size_t articulation() const noexcept { return art_; }
    const profile::Settings& settings() const noexcept { return settings_; }
    std::shared_ptr<const load::Inst> slot_instrument() const { return slot_->held(); }

private:
    void rebuild_settings() noexcept;
    void render(float* left, float* right, std::size_t n) noexcept;
    void handle(MidiEvent e) noexcept;
    void finish_chunk(float* left, float* right, std::size_t m) noexcept;
    void take_instrument() noexcept;
    void report_nothing_to_play(const state::State& s);
    static std::optional<std::string> unknown_articulation(const std::filesystem::path& dir, const std::string& wanted);

    std::optional<load::LoadSpec> spec_;
    std::optional<std::string> state_text_;
    std::optional<std::string> state_error_;
    bool state_applied_ = false;
    std::shared_ptr<load::Slot> slot_;
    voice::Voices voices_;
    profile::Profiles profiles_;
    std::shared_ptr<tap::FxTap> tap_;
    const load::Inst* inst_ = nullptr;  // announced in the slot's cell 0
    const load::Inst* old_ = nullptr;   // announced in cell 1 while its retired voices fade
    bool fretted_ = false;
    std::uint64_t art_hash_ = 0;
    std::size_t art_ = 0;
    std::array<float, kParams> params_{};
    std::array<float, 2> tone_state_{0, 0};
    std::uint64_t now_ = 0;
    std::uint64_t block_position_ = 0;
    std::array<float, 128> note_levels_{};
    profile::Settings settings_;
    float rate_ = 48000;
    float gain_ = 1;
    float tone_ = 0;
    float blend_ = 0;
    float peak_ = 0;
    std::uint32_t rng_ = 625341585u;
    std::uint32_t note_count_ = 0;
    bool offline_ = false;
    bool started_ = false;
};

}  // namespace dsp::sampled::player
