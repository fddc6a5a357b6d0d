// The mono/duo synthesizer's pattern section: an arpeggiator and a 16-step sequencer in one note generator,
// scheduled by absolute sample position on a grid of steps derived from the tempo. Depends on the processor
// interface (parameter rows) and the tempo map.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace tempo {
class TempoMap;
}

namespace dsp::sorva::seq {

struct SeqEvent {
    enum Kind : std::uint8_t { note_on = 0, legato_on = 1, note_off = 2 };
    std::uint64_t time = 0;  // absolute sample position
    std::uint8_t kind = note_on;
    bool slide = false;
    bool accent = false;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const SeqEvent&, const SeqEvent&) = default;
};

// Quarter notes per step of the rate values 0 ("1/4") .. 6 ("1/32").
extern const double kRateBeats[7];

class Gen {
public:
    static constexpr std::size_t kMaxKeys = 16;
    static constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

    // [audio thread] Refreshes the pattern and settings from the synthesizer's parameter values (row order).
    void configure(std::span<const float> params) noexcept;
    // [audio thread] Step length from the tempo, and the grid kept in step with the host's transport. own is
    // the processor's free-running sample counter, position the host's song position.
    void align(double tempo, float sample_rate, bool playing, bool was_playing, std::uint64_t position,
               std::uint64_t own, const tempo::TempoMap* map) noexcept;
    // [audio thread] A key pressed at an absolute position; starts the generator when it is stopped.
    void note_on(std::uint8_t note, std::uint8_t velocity, std::uint64_t position, bool playing) noexcept;
    // [audio thread] A key let go: a note-off for the sounding note when that stops the generator.
    std::optional<SeqEvent> key_off(std::uint8_t note) noexcept;
    // [audio thread] The next event due strictly before until, or none.
    std::optional<SeqEvent> pop_due(std::uint64_t until) noexcept;
    // [audio thread] Silent and stopped, both key lists empty.
    void stop() noexcept;

    bool running() const noexcept { return running_; }
    bool sounding() const noexcept { return sounding_; }
    std::uint8_t sounding_note() const noexcept { return sounding_note_; }
    std::int32_t display_step() const noexcept { return display_step_; }
    double step_length() const noexcept { return step_len_; }
    bool pattern_on() const noexcept { return arp_on_ || seq_on_; }

private:
    struct Step {
        bool on = true, tie = false, accent = false, glide = false;
        std::int8_t note = 0;
    };
    struct Key {
        std::uint8_t note = 0, velocity = 0;
    };
    struct Keys {
        std::array<Key, kMaxKeys> keys{};
        std::size_t count = 0;
        void add(Key k) noexcept;
        void remove(std::uint8_t note) noexcept;
    };

    bool latch() const noexcept { return seq_on_ ? seq_latch_ : arp_latch_; }
    std::uint64_t time_of(std::int64_t n) const noexcept;
    SeqEvent arp_step(std::int64_t n, std::uint64_t t) noexcept;
    std::optional<SeqEvent> seq_step(std::int64_t n, std::uint64_t t) noexcept;
    void start_align(std::uint64_t position) noexcept;

    std::array<Step, 16> steps_{};
    std::uint32_t mode_ = 0;
    std::uint32_t octaves_ = 1;
    double beats_per_step_ = 0.25;
    std::uint32_t length_ = 16;
    float gate_ = 0.5f;
    float swing_ = 0.0f;
    bool arp_on_ = false, seq_on_ = false, arp_latch_ = false, seq_latch_ = false;
    Keys held_, pattern_;
    double origin_ = 0.0;
    double step_len_ = 6000.0;
    std::int64_t next_step_ = 0;
    std::uint64_t counter_ = 0;
    std::int64_t segment_start_ = 0;
    std::int64_t segment_end_ = kNoEnd;
    std::int32_t display_step_ = -1;
    std::uint32_t random_ = 0x51ed2701u;
    bool gate_off_pending_ = false;
    std::uint64_t gate_off_time_ = 0;
    bool sounding_ = false;
    std::uint8_t sounding_note_ = 0;
    std::optional<SeqEvent> queued_;
    bool released_ = false;
    bool running_ = false;
    bool prev_tie_ = false, prev_glide_ = false;
};

}  // namespace dsp::sorva::seq
