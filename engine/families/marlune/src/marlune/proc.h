// The chord generator's note effect: a key map read on the audio thread, at each parameter change, from the
// state's chart made off it (every key, scale and complexity's chords); playing a mapped key voices the slot's
// chord against the previous one and sends its notes struck together, strummed, humanized and accented, or
// hands them to the arpeggiator; outside keys are ignored, passed through or snapped into the key. Also serves
// a controller in the same process through its link (cues in, captured notes out). No audio. Depends on the
// setup, the voicing, the link registry, the tap and the tempo map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dsp/processor.h"
#include "marlune/chord.h"
#include "marlune/link.h"
#include "marlune/mod.h"
#include "marlune/voicing.h"

namespace marlune::proc {

inline constexpr std::size_t kKeySlots = 192;  // 0-127 keys, 128-151 cued slots, 152 a cued chord, 156-187 steps
inline constexpr std::size_t kCueKey = 128;
inline constexpr std::size_t kChordKey = 152;
inline constexpr std::size_t kStepKey = 156;
inline constexpr std::size_t kQueue = 384;
inline constexpr std::size_t kSteps = 32;
inline constexpr std::size_t kArpNotes = 64;
inline constexpr std::uint8_t kNoSlot = 255;

// Every chord a state can play, for each key, scale and complexity level, with the key's pitch classes and
// tonic: made on the main thread when the state is set, so that a parameter change on the audio thread finds
// its chords ready. The sets and custom chords are fixed once the state is read.
struct Chart {
    static constexpr std::size_t kKeys = 12, kScales = 12, kLevels = 5;
    struct Map {
        std::array<voicing::Chord, kSlots> chords{};
        std::uint32_t same = 0;  // bit s: rich slot s takes the alternative style
    };
    const library::SetDef* set = nullptr;
    std::array<Map, kKeys * kScales * kLevels> maps{};
    std::array<std::uint16_t, kKeys * kScales> key_mask{};
    std::array<std::uint8_t, kKeys * kScales> tonic_pc{};
};

// [main thread] The chart of a state.
std::shared_ptr<const Chart> chart_of(const State& state);

// The key map the audio path plays: fixed size, copied without allocation.
struct KeyMap {
    std::array<voicing::Chord, kSlots> chords{};
    std::array<std::uint8_t, kSlots> styles{};
    std::uint8_t count = 0;
    double arp_rate = 0.25;
    double arp_gate = 0.6;
    std::uint8_t arp_pattern = 6;
    float accent = 0.0f;
    float strum_ms = 0.0f;
    float humanize_ms = 0.0f;
    float humanize_vel = 0.0f;
    std::uint16_t key_mask = 0;
    std::uint8_t tonic_pc = 0;
    VoiceCfg cfg;
    bool pads = false;
    bool lock_only = false;
    bool latch = false;
    std::uint8_t base_note = 48;
    std::uint8_t outside = 1;
    std::uint8_t velocity = 0;
    std::uint8_t strum_dir = 0;
    std::uint8_t arp = 0;
    std::uint8_t arp_octaves = 1;
};

// [any thread] The key map of these parameter values read from the chart. Allocates nothing.
void fill(KeyMap& map, const Chart& chart, const Values& values) noexcept;

// The installable key map (made off the audio thread) with the chart and values it was read from.
struct Built final : dsp::Prebuilt, KeyMap {
    std::shared_ptr<const Chart> chart;
    Values values{};
};

// [main thread] The key map of these parameters and this state.
Built build(const dsp::ParamMap& params, const State& state);
// The state text read, a missing set becoming "deep-house"; `why` (when given) as State::parse says it.
State state_of(const std::optional<std::string>& text, std::string* why = nullptr);
// A state read from a text, with the default set where it names none.
State state_of(State read);
// [main thread] The registration table's prebuild step: the state text parsed and the key map built.
std::unique_ptr<dsp::Prebuilt> prebuild(const dsp::ParamMap& params, const std::optional<std::string>& state);
// The chord slot a key plays, or none.
std::optional<std::uint8_t> slot_of(const KeyMap& b, std::uint8_t key) noexcept;

// One rhythm pattern event: start and length in beats within a 4-beat bar, velocity scale.
struct PatternEvent {
    float start, length, scale;
};
struct Pattern {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::span<const PatternEvent> events;
};
// The 20 rhythm patterns (row = the parameter arp_pattern).
std::span<const Pattern> patterns() noexcept;

class Marlune final : public dsp::Processor {
public:
    Marlune();  // [main thread] registers the link, installs the default key map

    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Every parameter, read into the key map from the state's chart; allocates nothing.
    void set_params(const dsp::ParamMap& params) override;
    // [main thread] Reads the state and makes its chart; the key map follows at once.
    void set_state(const std::optional<std::string>& state) override;
    // [main thread] What the last state text held that could not be read, and what plays instead.
    std::optional<std::string> state_error() const override { return state_error_; }
    // [audio thread] One parameter, in effect from the next note or step; allocates nothing.
    bool set_param_real(std::size_t index, double value) noexcept override;
    void process(std::span<float> left, std::span<float> right, const dsp::ProcessCtx& ctx) noexcept override;
    void process_midi(std::uint32_t frames, const dsp::ProcessCtx& ctx, std::span<const dsp::MidiEvent> events,
                      std::uint8_t cut, dsp::MidiOut& out) noexcept override;
    void reset() noexcept override;
    // [audio thread] Takes a Built's key map, values and chart (the chart it played until now goes back in the
    // object, to be dropped where the object is), or a handover from the processor it replaces.
    bool install_prebuilt(dsp::Prebuilt& object) noexcept override;
    // [audio thread, or the main thread while neither processes] Carries on from another chord generator: in
    // the same stream it adopts everything that sounds (held keys, their notes, the queue, the clocks and the
    // last voicing), so a held chord ends at its release; after a deactivation the notes the other left
    // sounding end at the start of the next call.
    void take_over(Marlune& previous, bool same_stream) noexcept;
    std::shared_ptr<dsp::tap::FxTap> tap() override { return tap_; }

    // For tests and the controller.
    const KeyMap& built() const noexcept { return b_; }
    const std::shared_ptr<Link>& link() const noexcept { return link_; }
    std::uint64_t dropped() const noexcept { return dropped_; }
    std::uint8_t sounding(std::uint8_t note) const noexcept { return counters_[note & 127]; }

private:
    struct KeySlot {
        bool active = false;
        bool arp = false;
        bool released = false;
        std::array<std::uint8_t, voicing::kMaxNotes> notes{};
        std::uint8_t count = 0;
        std::uint8_t slot = kNoSlot;
        std::uint16_t counted = 0;  // bit i: notes[i] sounded and is counted (a note-on without room never is)
    };
    struct Entry {
        std::uint64_t time;
        std::uint8_t note;
        std::uint8_t velocity;
        std::uint8_t key;  // 255: none
        bool on;
    };
    struct Step {
        voicing::Chord chord;
        float start, length;
        std::uint8_t velocity;
        bool started, ended;
    };
    struct ArpClock {
        bool running = false;
        std::uint64_t next = 0;
        std::uint64_t step = 0;
        std::uint64_t start = 0;
        bool played = false;
    };

    void take(const KeyMap& b) noexcept;
    void refill() noexcept;
    // Emitting.
    bool emit(std::uint64_t time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, bool capture) noexcept;
    // Answers whether the note was counted (it found room in the output list). A note that sounds already is
    // struck again only when its note-off and note-on both find room; otherwise nothing is sent.
    bool sound_on(std::uint8_t note, std::uint8_t velocity, std::uint64_t time) noexcept;
    // A pending note-on of the key that sounded: the first of its notes `note` not yet counted now is.
    void mark_counted(std::size_t key, std::uint8_t note) noexcept;
    // `strikes` of the note's count end; its note-off goes out when none is left.
    void sound_off(std::uint8_t note, std::uint64_t time, std::uint8_t strikes = 1) noexcept;
    void send_owed(std::uint64_t time) noexcept;
    // Keys.
    void key_on(std::size_t key, std::uint8_t velocity, std::uint64_t time, const voicing::Chord* chord,
                std::uint8_t style, std::uint8_t slot) noexcept;
    void key_off(std::size_t key, std::uint64_t time, bool forced) noexcept;
    void release_latched(std::uint64_t time) noexcept;
    void all_notes_off(std::uint64_t time) noexcept;
    void stop_seq(std::uint64_t time) noexcept;
    void handle_cue(const Cue& cue, const dsp::ProcessCtx& ctx) noexcept;
    void handle_event(dsp::MidiEvent e, std::uint64_t t) noexcept;
    // The clock.
    void advance(std::uint64_t target, const dsp::ProcessCtx& ctx) noexcept;
    void arm(std::uint64_t target, const dsp::ProcessCtx& ctx) noexcept;
    std::uint64_t step_time(std::uint64_t step, const dsp::ProcessCtx& ctx) const noexcept;
    void arp_step(const dsp::ProcessCtx& ctx) noexcept;
    std::uint64_t seq_time(float beats) const noexcept;
    float random() noexcept;
    bool any_arp() const noexcept;
    void write_meters() noexcept;

    KeyMap b_;
    Values values_{};
    std::shared_ptr<const Chart> chart_;  // dropped only off the audio thread
    State state_;
    std::optional<std::string> state_error_;
    std::array<KeySlot, kKeySlots> keys_{};
    std::array<std::uint8_t, 128> counters_{};
    // Of each note's count, the strikes of the pass-through channel: its note-off ends all of them at once (the
    // runtime sends one note-off for a key however many times it was struck).
    std::array<std::uint8_t, 128> passed_{};
    std::array<bool, 128> owed_{};  // note-offs not yet sent (a full output list, or a reset)
    std::array<Entry, kQueue> queue_{};
    std::size_t queued_ = 0;
    std::array<Step, kSteps> steps_{};
    std::size_t step_count_ = 0;
    bool seq_running_ = false;
    std::uint64_t seq_start_ = 0;
    double seq_tempo_ = 120.0;
    ArpClock clock_;
    voicing::Voiced previous_;
    std::uint32_t random_ = 0x9E3779B9u;
    bool strum_up_next_ = true;
    std::uint64_t chords_played_ = 0;
    int last_slot_ = -1;
    std::uint64_t dropped_ = 0;
    std::uint64_t total_ = 0;
    float sample_rate_ = 48000.0f;
    bool playing_ = false;
    std::uint64_t position_ = 0;
    bool latch_seen_ = false;
    dsp::MidiOut* out_ = nullptr;  // the call's output list
    std::shared_ptr<dsp::tap::FxTap> tap_;
    std::shared_ptr<CueRing> cues_;
    std::shared_ptr<CaptureRing> capture_;
    std::shared_ptr<Link> link_;
    std::thread::id audio_thread_{};
};

}  // namespace marlune::proc
