// The pitch corrector ("tune"): follows the sung period with the detector, lays pitch marks one period apart on
// the input, decides once per output grain which note the singer aims at and how far to move toward it, and
// rebuilds the voice by pitch-synchronous overlap-add so the formants stay. Unvoiced input passes dry (delayed
// by the look-ahead in mix mode). While a latency is held, the output keeps that delay whatever the mode: a
// shorter look-ahead has its grains padded to it, a longer one waits for the next processor. The voice shifter
// embeds one. Depends on the detector, the scales and the traces.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/processor.h"
#include "dsp/traced.h"
#include "dsp/tune/detector.h"

namespace dsp::tune {

// The detector's search range and the look-ahead of each `voice` setting.
struct VoiceRange {
    std::string_view name;
    std::string_view display;
    float low_hz;
    float high_hz;
    float lookahead_ms;
};
inline constexpr VoiceRange kVoiceRanges[4] = {
    {"low", "Bass / Baritone", 60.0f, 440.0f, 20.0f},
    {"mid", "Alto / Tenor", 90.0f, 720.0f, 16.0f},
    {"high", "Soprano", 140.0f, 1200.0f, 10.0f},
    {"instrument", "Instrument", 60.0f, 1200.0f, 20.0f},
};

// [any thread] How long the resynthesis goes on after its input stops, for a `voice` range value (rounded and
// held to 0..3): at the range's lowest pitch a grain reads up to a period behind its analysis mark, spans up
// to 2.2 periods each side when the voice moves an octave down, and reads up to a period further back again
// with the formant moved; the last grain rings out over one period. Eight periods hold all of that.
inline double grains_seconds(double voice_range) noexcept {
    const auto k = std::size_t(std::clamp(std::round(voice_range), 0.0, 3.0));
    return 8.0 / double(kVoiceRanges[k].low_hz);
}

// [any thread] The look-ahead of mix mode for a `voice` range index (0..3) at a rate, in samples.
inline std::uint64_t lookahead_frames(std::size_t voice_range, double sample_rate) noexcept {
    return std::uint64_t(std::llround(double(kVoiceRanges[voice_range].lookahead_ms) * 0.001 * sample_rate));
}

// Meter slots of the tap, written at the end of every block.
enum TuneMeter : std::size_t {
    kMeterSung = 0,       // sung note (MIDI) while shown
    kMeterTarget = 1,     // target note while shown
    kMeterCents = 2,      // (sung - target) x 100
    kMeterShown = 3,      // 1 while a voice is being corrected
    kMeterPeak = 4,       // the highest output peak so far (never lowered here)
    kMeterLatency = 5,    // the delay the output has, in samples
    kMeterApplied = 6,    // applied correction in cents
    kMeterOutput = 7,     // output note
    kMeterHeld = 8,       // held MIDI pitch classes, bit k for class k
    kMeterClarity = 9,    // the detector's clarity
};

class Tune final : public TracedProcessor {
public:
    // [main thread] Rings, interpolation table and detector, C major, prepared for 48 kHz. No parameters are
    // applied until set_params.
    Tune();

    // [main thread] Sizes the rings for the rate (allocates), prepares the detector and the traces, resets. Drops
    // a held latency.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Derives every setting; allocates nothing. A change of look-ahead while no latency is
    // held stops the grain engine at once (the delay moves with it). While one is held, the grains fade out to
    // the dry signal, the grains still padded drain, and only then does the engine take the new look-ahead and
    // start again: the dry, at the held delay throughout, carries the output across.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place; MIDI notes held in the block become targets when `midi_target` is on.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears rings, detector, marks, grains, the controller and the held MIDI notes (a look-ahead
    // change waiting to happen happens); the held latency stays.
    void reset() noexcept override;
    // [audio thread] The look-ahead the settings ask for, in samples (0 in live mode).
    std::size_t latency() const noexcept override { return std::size_t(want_); }
    // [main or audio thread] From here on the output is delayed by `frames` (at most the longest look-ahead at
    // the prepared rate): the engine looks ahead as far as the settings ask, up to `frames`, and its grains are
    // padded by the rest, so live mode held at the mix latency plays live at that delay and mix mode held at 0
    // plays live. Meant before the first process call; a later call that moves the delay moves it at once.
    void hold_latency(std::size_t frames) noexcept override;
    // [audio thread] The delay the output has now, in samples: the held latency while one is held, else the
    // look-ahead.
    std::size_t delay() const noexcept { return std::size_t(lookahead_ + pad_); }
    // [audio thread] How far the grain engine looks ahead now, in samples.
    std::size_t lookahead() const noexcept { return std::size_t(lookahead_); }

    // [audio thread] The published values of the last grain: sung note, target note (0 while passing through)
    // and total shift in semitones; and whether the grain engine runs.
    float sung_note() const noexcept { return sung_; }
    float target_note() const noexcept { return target_out_; }
    float total_shift() const noexcept { return shift_out_; }
    bool running() const noexcept { return running_; }
    const Detector& detector() const noexcept { return detector_; }

    // [audio thread] Lays fresh pitch marks on the newest input, given a period in input samples.
    void seed(float period) noexcept;
    struct Measured {
        bool found = false;
        float period = 0.0f;  // input samples
        float height = 0.0f;  // the unrefined correlation peak
    };
    // [audio thread] The local period next to a position of the mono ring, measured forward (direction > 0)
    // or backward from it around an estimate.
    Measured period_at(std::uint64_t centre, int direction, float estimate) noexcept;

    static constexpr std::size_t kMarks = 64;
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kTableRows = 257;

private:
    struct Grain {
        double centre = 0.0;  // output time, input samples
        double offset = 0.0;  // centre minus the analysis time the grain is cut from
        float left_half = 1.0f;
        float right_half = 1.0f;
        float phi = 1.0f;  // read-speed ratio
        float gain = 1.0f;
        bool active = false;
    };
    struct Pending {
        double centre = 0.0;
        float half = 1.0f;
        float phi = 1.0f;
        float gain = 1.0f;
        bool in_sync = false;
        bool no_change = false;
    };
    struct Mark {
        double pos;
        float period;
    };
    struct Control {
        float rho = 1.0f;  // pitch ratio
        float phi = 1.0f;  // read-speed ratio
        bool no_change = true;
    };
    enum class Fade : std::uint8_t { idle = 0, running = 1, in = 2, out = 3 };

    // The engine's work for the sample at pos_, after the input is in the rings.
    void seed_after_analysis() noexcept;
    void lay_marks() noexcept;
    void schedule() noexcept;
    void start() noexcept;
    void next_grain() noexcept;
    void place_pending() noexcept;
    void stop_engine() noexcept;
    std::size_t free_slot() const noexcept;
    Mark analysis_mark(double t) const noexcept;
    float read(const std::vector<float>& ring, double t) const noexcept;

    // The pitch controller, once per grain.
    void reset_target() noexcept;
    Control control(float pa, float dt) noexcept;
    bool allowed(std::int64_t note, bool midi_mode) const noexcept;

    void handle_midi(std::span<const MidiEvent> events) noexcept;
    // The engine's look-ahead becomes `frames` at once, and the grains' pad the rest of the held delay.
    void take_lookahead(std::uint64_t frames) noexcept;
    // The look-ahead the settings and the hold allow.
    std::uint64_t allowed_lookahead() const noexcept { return hold_on_ ? std::min(want_, hold_) : want_; }

    // Settings derived by set_params.
    std::array<std::uint8_t, 12> note_states_{1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    float retune_ms_ = 20.0f;
    float humanize_ = 0.3f;
    float vib_keep_ = 1.0f;
    float vib_depth_ = 0.0f;
    float vib_rate_ = 5.5f;
    float vib_delay_ms_ = 350.0f;
    float amount_ = 1.0f;
    float tolerance_ = 0.0f;
    float shift_ = 0.0f;
    float grid_offset_ = 0.0f;
    float formant_ratio_ = 1.0f;
    float mix_ = 1.0f;
    float gain_ = 1.0f;
    float range_low_ = 24.0f;
    float range_high_ = 108.0f;
    bool formant_follow_ = false;
    bool midi_target_ = false;
    std::uint64_t want_ = 0;       // the look-ahead the settings ask for
    std::uint64_t lookahead_ = 0;  // the look-ahead the engine plays
    bool fresh_ = true;  // nothing played since the last reset: new mix and gain apply without a glide

    float rate_ = 48000.0f;
    Detector detector_;

    // Input rings (left, right, mono) and the write position, which never wraps.
    std::vector<float> ring_l_, ring_r_, ring_m_;
    std::uint64_t mask_ = 0;
    std::uint64_t pos_ = 0;
    std::vector<float> table_;    // kTableRows x 8 interpolation weights

    // The held latency, and the pad of the grains up to it: the grain sums and their dry share (-1: the engine
    // played the dry alone) of the last `pad_` samples, by pos_. A look-ahead change waiting for the grains to
    // fade out and for the padded ones to drain (quiet_ counts the samples since the engine fell silent).
    bool hold_on_ = false;
    std::uint64_t hold_ = 0;
    std::uint64_t longest_ = 0;  // the longest look-ahead at the prepared rate
    std::uint64_t pad_ = 0;
    std::vector<float> pad_l_, pad_r_, pad_z_;
    std::uint64_t pad_mask_ = 0;
    bool switching_ = false;
    std::uint64_t next_lookahead_ = 0;
    std::uint64_t quiet_ = 0;
    std::vector<float> scratch_;  // period_at's reference points

    // Pitch marks.
    std::array<Mark, kMarks> marks_{};
    std::uint64_t mark_count_ = 0;
    double last_mark_ = 0.0;
    std::uint64_t next_mark_at_ = 0;
    float last_period_ = 100.0f;
    float slope_ = 0.0f;
    float predicted_ = 100.0f;
    std::uint8_t misses_ = 0;
    std::uint8_t reseeds_ = 0;
    bool marks_active_ = false;

    // Grains.
    std::array<Grain, kSlots> slots_{};
    std::size_t last_slot_ = 0;
    double last_centre_ = 0.0;
    double last_offset_ = 0.0;
    Pending pending_;
    float last_pa_ = 100.0f;
    float last_step_ = 100.0f;
    bool running_ = false;
    bool pending_on_ = false;
    Fade fade_ = Fade::idle;
    float fade_len_ = 1.0f;
    double fade_start_ = 0.0;
    float mix_smooth_ = 1.0f;
    float smooth_ = 0.004f;  // the mix and gain glides' share a sample
    float gain_smooth_ = 1.0f;

    // Held MIDI notes.
    std::array<bool, 128> held_{};
    std::array<std::uint8_t, 12> held_classes_{};
    std::uint16_t held_total_ = 0;

    // The controller.
    bool target_valid_ = false;
    std::int32_t target_ = 0;
    float applied_ = 0.0f;
    float age_ = 0.0f;
    float smooth_pitch_ = 0.0f;
    float slow_dev_ = 0.0f;
    float fast_dev_ = 0.0f;
    float vib_phase_ = 0.0f;
    std::array<float, 3> median_{};
    bool latch_ = false;
    float sung_ = 0.0f;
    float target_out_ = 0.0f;
    float shift_out_ = 0.0f;
};

}  // namespace dsp::tune
