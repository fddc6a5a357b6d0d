// The vocal slice instrument's processor: slices of one source recording played from MIDI keys by 16 voices
// (pads, melodic keys with pitch lock, gate/one-shot/loop, stutter, glide, mono legato), then the output chain:
// filter with a tempo-synced wobble, drive, crush, four embedded effects, output level and a soft limiter.
// The source is decoded by a loader thread and handed over through an atomic pointer. Depends on the processor
// interface, the meter tap, the sample store and dsp/pruv/{state,source}.h.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/param_buf.h"
#include "dsp/processor.h"
#include "dsp/rows/pruv_rows.h"
#include "dsp/pruv/chain.h"
#include "dsp/pruv/source.h"
#include "dsp/pruv/state.h"
#include "dsp/row_key.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::pruv::engine {

// How the processor makes its embedded effects (ids "ott", "compressor", "delay", "reverb"); the engine's
// factory passes its own.
using EffectMaker = std::unique_ptr<Processor> (*)(std::string_view id);

// Parameter rows: their places in the instrument's record.
enum Row : std::size_t {
    kLevel = row_index(records::rows::kPruvParams, "level_db"),
    kKeymap = row_index(records::rows::kPruvParams, "keymap"),
    kSplit = row_index(records::rows::kPruvParams, "split"),
    kSlice = row_index(records::rows::kPruvParams, "slice"),
    kPitchLock = row_index(records::rows::kPruvParams, "pitch_lock"),
    kRoot = row_index(records::rows::kPruvParams, "root"),
    kTranspose = row_index(records::rows::kPruvParams, "transpose"),
    kPlay = row_index(records::rows::kPruvParams, "play"),
    kAttack = row_index(records::rows::kPruvParams, "attack_ms"),
    kRelease = row_index(records::rows::kPruvParams, "release_ms"),
    kGlide = row_index(records::rows::kPruvParams, "glide_ms"),
    kMono = row_index(records::rows::kPruvParams, "mono"),
    kStutter = row_index(records::rows::kPruvParams, "stutter"),
    kReverse = row_index(records::rows::kPruvParams, "reverse"),
    kVelocity = row_index(records::rows::kPruvParams, "velocity"),
    kFilter = row_index(records::rows::kPruvParams, "filter"),
    kCutoff = row_index(records::rows::kPruvParams, "cutoff"),
    kResonance = row_index(records::rows::kPruvParams, "resonance"),
    kWobble = row_index(records::rows::kPruvParams, "wobble"),
    kWobbleRate = row_index(records::rows::kPruvParams, "wobble_rate"),
    kDrive = row_index(records::rows::kPruvParams, "drive"),
    kCrush = row_index(records::rows::kPruvParams, "crush"),
    kSquash = row_index(records::rows::kPruvParams, "squash"),
    kComp = row_index(records::rows::kPruvParams, "comp"),
    kDelay = row_index(records::rows::kPruvParams, "delay"),
    kDelaySync = row_index(records::rows::kPruvParams, "delay_sync"),
    kDelayFeedback = row_index(records::rows::kPruvParams, "delay_feedback"),
    kReverb = row_index(records::rows::kPruvParams, "reverb"),
    kReverbSize = row_index(records::rows::kPruvParams, "reverb_size"),
    kWidth = row_index(records::rows::kPruvParams, "width"),
    kRows = std::size(records::rows::kPruvParams)
};

// Meter slots of the tap.
enum Meter : std::size_t {
    kMeterLoaded = 0, kMeterSelected = 1, kMeterVoices = 2, kMeterPeak = 3, kMeterLastSlot = 4, kMeterPlayhead = 5,
    kMeterSlots = 6, kMeterLoading = 7, kMeterSlotLevels = 8
};

inline constexpr std::size_t kVoices = 16;
inline constexpr std::size_t kChunk = 4096;
inline constexpr std::size_t kLevelMeters = 40;

// A slice as the voices play it. While the source's rate is unknown the bounds are pending: -1 - seconds.
struct PlaySlot {
    std::optional<float> pitch;
    double start = 0.0;  // frames of the source
    double end = 0.0;
    float gain = 1.0f;   // linear
    float tune = 0.0f;   // semitones
    bool rev = false;
};

// Where a key goes.
struct Route {
    std::size_t slot = 0;
    float offset = 0.0f;  // semitones from the recording
    bool pad = false;
};

class Pruv final : public Processor {
public:
    // [main thread] Makes the four embedded effects; a missing one is a broken invariant.
    explicit Pruv(EffectMaker make);
    ~Pruv() override;
    Pruv(const Pruv&) = delete;
    Pruv& operator=(const Pruv&) = delete;

    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main thread at build, audio thread later] Allocates nothing once the effects' maps hold their keys.
    void set_params(const ParamMap& params) override;
    // [main thread] Where a recording that cannot be read is reported (with the reason), once per load.
    void set_log(std::shared_ptr<HostLog> log) override { log_ = std::move(log); }
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] Why the last state text did not read: the field at fault, or where it is not JSON.
    std::optional<std::string> state_error() const override { return state_error_; }
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    void reset() noexcept override;
    void set_offline(bool offline) override;
    std::shared_ptr<tap::FxTap> tap() override { return tap_; }

    // [audio thread] Takes the 30 parameter values in row order (already clamped).
    void apply(const std::array<double, kRows>& values) noexcept;
    // [audio thread] Where a key goes under the present keymap; none while there is no source or no slice.
    std::optional<Route> route(int key) const noexcept;

    // For tests and the panel: the slots in use and whether a source is live.
    std::size_t slot_count() const noexcept { return count_; }
    const PlaySlot& slot(std::size_t i) const noexcept { return slots_[i]; }
    bool has_source() const noexcept { return live_ != nullptr; }
    std::size_t selected() const noexcept { return selected_; }

private:
    enum class VoiceState : std::uint8_t { idle, on, releasing };
    struct Voice {
        std::size_t slot = 0;
        double position = 0.0;
        double ratio = 1.0;
        double target = 1.0;
        float left_gain = 1.0f, right_gain = 1.0f;
        std::uint64_t serial = 0;
        double stutter = 0.0;
        float envelope = 0.0f;
        float gain = 1.0f;
        float fade = 1.0f;
        std::uint8_t key = 0;
        VoiceState state = VoiceState::idle;
        bool held = false;
        bool pad = false;
    };

    // The hand-over cell shared with loader threads. Each published reference stays in `made` until the cell
    // dies, so the audio thread may copy the one `ready` points at without any lock.
    struct Cell {
        std::mutex mutex;  // loader and main threads only
        std::vector<std::unique_ptr<const SourceRef>> made;
        std::atomic<const SourceRef*> ready{nullptr};
        std::uint64_t generation = 0;  // under the mutex: a loader publishes only for the state that started it
        std::vector<Slice> slices;     // under the mutex: the present state's cuts, for the loader's log line
    };

    bool pending(const PlaySlot& s) const noexcept { return s.start < 0.0; }
    void take_source(SourceRef source) noexcept;
    void convert_pending(const gravlok::Pcm& pcm) noexcept;
    void handle(MidiEvent event, double tempo) noexcept;
    void note_on(std::uint8_t key, std::uint8_t velocity, double tempo) noexcept;
    void note_off(std::uint8_t key) noexcept;
    double ratio_of(const Route& r) const noexcept;
    double start_point(const PlaySlot& s) const noexcept;
    bool reversed(const PlaySlot& s) const noexcept;
    double stutter_period(double tempo) const noexcept;
    void render(std::size_t from, std::size_t to, double tempo) noexcept;
    void stop(Voice& v, std::size_t slot, float peak) noexcept;
    void chain(float* left, float* right, std::size_t n, std::uint64_t position, const ProcessCtx& ctx) noexcept;
    void configure_effects() noexcept;

    std::array<std::unique_ptr<Processor>, kEffects> fx_;  // squash, compressor, delay, reverb
    std::array<ParamBuf, kEffects> fx_params_;
    std::array<EffectKnobs, kEffects> fx_inputs_{};  // the knob values each effect was last sent
    bool configure_all_ = true;

    std::optional<std::string> path_;  // kept when the recording cannot be read: a later build loads it again
    std::shared_ptr<HostLog> log_;
    std::optional<std::string> state_error_;
    std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
    SourceRef live_;

    std::array<PlaySlot, kMaxSlices> slots_{};
    std::size_t count_ = 0;
    std::array<Voice, kVoices> voices_{};
    std::uint64_t notes_ = 0;
    std::array<std::uint8_t, kVoices> held_{};
    std::size_t held_count_ = 0;
    std::size_t selected_ = 0;
    double last_slice_ = -1.0;
    std::array<double, kRows> p_{};

    std::vector<float> left_, right_;
    std::shared_ptr<tap::FxTap> tap_;
    float rate_ = 48000.0f;
    bool offline_ = false;

    // Output chain.
    float s1_[2] = {}, s2_[2] = {};
    double wobble_phase_ = 0.0;
    float crush_count_ = 0.0f;
    float crush_held_[2] = {};
    float out_gain_;
    float out_target_;
    float drive_makeup_ = 1.0f;
    float out_peak_ = 0.0f;
};

}  // namespace dsp::pruv::engine
