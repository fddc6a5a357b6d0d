// The drum-kit sampler's processor: MIDI notes become voices on the pads of a kit from the kit cache (velocity
// layers with cross-fades, round robins, choke groups, humanize, polyphony with fading steals), each pad's
// voices summed into its own chain, then the kit bus (EQ, parallel compression, glue, room, 4x drive, level).
// Depends on the runtime kit, the state and effective values, the pad chain and the embedded effect units.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/builtin/compressor.h"
#include "dsp/classic/buscomp.h"
#include "dsp/color/oversampler.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/sampler/pad_chain.h"
#include "dsp/processor.h"
#include "dsp/space/reverb.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::gravlok::sampler {

struct PadVoice {
    std::array<float, 4> lp_state{};  // left ic1, ic2, right ic1, ic2
    std::array<float, 4> hp_state{};
    std::array<float, 2> layer_gain{1, 0};
    double pos = 0;   // seconds of source from the sample start
    double step = 0;  // seconds of source per output sample
    double end = 0;
    std::uint64_t serial = 0;
    std::array<std::uint16_t, 2> layer{};
    std::array<std::uint16_t, 2> rr{};
    float vel_gain = 1;
    std::uint32_t delay = 0;
    float env = 0;
    std::uint32_t count = 0;
    float fade = 1;
    float fade_step = 0;
    std::array<float, 2> pan_now{};
    float lp_g = 0, hp_g = 0;
    std::uint16_t pad = 0;
    std::uint8_t note = 0;
    std::uint8_t layers = 1;
    std::uint8_t stage = 0;  // 0 attack, 1 hold, 2 decay, 3 release
    bool active = false;
    bool old_kit = false;
};

class Gravlok final : public Processor {
public:
    static constexpr std::size_t kVoices = 80;
    static constexpr std::size_t kChunk = 8192;
    static constexpr auto kOfflineWait = std::chrono::seconds(60);

    // [main thread] No kit, every pad at its defaults, the record's default parameters, 48 kHz.
    Gravlok();
    ~Gravlok() override;

    // [main thread] Prepares the units; a rate that moved by more than 0.5 Hz asks for the kit again.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] The kit-wide values; writes in place and allocates nothing after the first call.
    void set_params(const ParamMap& params) override;
    // [main thread] The state document: the kit request, the pads' and mics' values.
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] What the last state text held that cannot be used: why it was refused whole (no kit plays),
    // or the fields read as unknown.
    std::optional<std::string> state_error() const override { return state_error_; }
    // [audio thread]
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread or the host's reset thread] Silences every voice and unit.
    void reset() noexcept override;
    std::size_t latency() const noexcept override { return 0; }
    // [main thread] Where a kit the state names that is not installed or cannot be loaded is reported.
    // What the kits folder's rule says (a user's folder moved aside) reaches the host's log through it as well.
    void set_log(std::shared_ptr<HostLog> log) override {
        library::keep::log_to(log);
        slot_->log = std::move(log);
    }
    // [main thread] While set, every kit request waits up to 60 s for the kit.
    void set_offline(bool offline) override;
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    // [main thread] Waits for the requested kit and puts it into the slot; false when it is not ready in time.
    bool wait_loaded(std::chrono::milliseconds timeout);

    // [main thread] For tests and the panel: the slot, the pad runtime records, the effective kit-wide values.
    const std::shared_ptr<kit::Slot>& slot() const noexcept { return slot_; }
    const PadRt& pad_rt(std::uint8_t note) const noexcept { return pad_rt_[note & 127]; }
    float kit_value(std::size_t row) const noexcept { return kit_vals_[row]; }
    const PadChain& chain(std::uint8_t note) const noexcept { return chains_[note & 127]; }
    std::size_t active_voices() const noexcept;
    const std::array<PadVoice, kVoices>& voices() const noexcept { return voices_; }

private:
    struct MicSet {
        std::uint64_t hash = 0;
        float left = 1, right = 1;
    };

    void apply_params();
    void prepare_parallel();
    void request();
    void report_unusable(const state::State& st, const std::string& why);
    // [main thread] Starts (or joins) the starter pack's download; true when the log hears of it from the
    // download's end (running, or failed before), false when none runs (report_unusable then).
    bool starter_reported(const std::string& id);
    void resolve_mics() noexcept;
    void take_kit() noexcept;
    void note_on(std::uint8_t note, std::uint8_t velocity) noexcept;
    void note_off(std::uint8_t note) noexcept;
    void all_sound_off() noexcept;
    void all_notes_off() noexcept;
    void render(std::span<float> left, std::span<float> right, std::size_t offset, std::uint64_t frame,
                const ProcessCtx& ctx) noexcept;
    void render_voice(PadVoice& v, float* pad_l, float* pad_r, std::size_t n, float& peak) noexcept;
    void kit_bus(std::span<float> left, std::span<float> right, std::uint64_t frame, const ProcessCtx& ctx) noexcept;
    void design_bus_eq() noexcept;
    const kit::Pad* pad_of(std::uint8_t note) const noexcept;
    std::int32_t group_of(const PadVoice& v) const noexcept;
    std::uint16_t choose_rr(std::uint8_t note, std::size_t layer, const kit::Layer& rrs, const PadRt& rt) noexcept;
    float draw() noexcept;
    static void fade(PadVoice& v, float step) noexcept;

    // Kit and loading
    std::shared_ptr<kit::Slot> slot_;
    const kit::Kit* kit_ = nullptr;       // held by the slot's hold 0 while voices may play it
    const kit::Kit* prev_kit_ = nullptr;  // held by hold 1 while its voices fade
    std::optional<std::string> state_text_;
    std::optional<std::string> state_error_;
    bool state_seen_ = false;
    std::optional<kit::LoadSpec> spec_;
    std::uint64_t lib_gen_ = 0;
    Base base_;

    // Voices and pads
    std::array<PadVoice, kVoices> voices_{};
    std::uint64_t voice_serial_ = 0;
    std::array<PadRt, 128> pad_rt_{};
    std::vector<PadChain> chains_;
    std::array<std::array<std::uint16_t, 16>, 128> rr_next_{};
    std::array<std::array<std::uint16_t, 16>, 128> rr_last_{};
    bool any_solo_ = false;
    std::uint32_t hit_count_ = 0;
    std::uint32_t rng_ = 0x9E3779B9u;
    std::array<float, 128> pad_peak_{};
    std::array<float, 128> pad_gr_{};

    // Mics
    std::array<MicSet, 8> mic_set_{};
    std::size_t mic_count_ = 0;
    std::array<std::array<float, 2>, 8> mic_gain_{};

    // Kit-wide values
    ParamMap params_;
    std::array<float, 16> kit_vals_{};
    float out_gain_ = 1;
    bool started_ = false;
    bool raw_ = false;
    bool offline_ = false;

    // Kit bus
    classic::BusComp glue_;
    ParamMap glue_params_;
    space::Reverb room_;
    ParamMap room_params_;
    std::vector<float> room_send_l_, room_send_r_;
    std::uint32_t room_tail_ = 0;
    builtin::Compressor parallel_;
    std::vector<float> par_l_, par_r_;
    std::array<Biquad, 8> bus_eq_{};
    EqGlide<4> bus_eq_glide_;
    bool bus_eq_fresh_ = true;  // the bus EQ starts at its settings at the next chunk
    color::Oversampler bus_os_l_, bus_os_r_;
    bool bus_drive_ready_ = false;
    std::vector<float> scratch_l_, scratch_r_;

    // Host
    float rate_ = 48000;
    std::uint64_t frames_ = 0;  // the stream's frames since construction, prepare or reset
    std::size_t max_frames_ = 1024;
    std::shared_ptr<tap::FxTap> tap_;
    ProcessCtx unit_ctx_;
};

}  // namespace dsp::gravlok::sampler
