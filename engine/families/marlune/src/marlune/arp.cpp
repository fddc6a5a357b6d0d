// The chord generator's clock: delayed notes, the arpeggiator's steps and the cued sequence, played in time
// order by sample position (never per block), on the host's beat grid while the transport plays.
#include <algorithm>
#include <cmath>

#include "dsp/tap/fx_tap.h"
#include "marlune/proc.h"
#include "tempo/tempo_map.h"

namespace marlune::proc {
namespace {

// An event is a start and a length in beats of a four-beat bar, then a factor on the velocity.
constexpr PatternEvent kWhole[] = {{0, 4, 1}};
constexpr PatternEvent kHalf[] = {{0, 1.95f, 1}, {2, 1.95f, 0.9f}};
constexpr PatternEvent kQuarters[] = {{0, 0.9f, 1}, {1, 0.9f, 0.8f}, {2, 0.9f, 0.92f}, {3, 0.9f, 0.8f}};
constexpr PatternEvent kEighths[] = {{0, 0.45f, 1},      {0.5f, 0.45f, 0.78f}, {1, 0.45f, 0.9f},
                                     {1.5f, 0.45f, 0.78f}, {2, 0.45f, 0.95f},    {2.5f, 0.45f, 0.78f},
                                     {3, 0.45f, 0.9f},     {3.5f, 0.45f, 0.78f}};
constexpr PatternEvent kPulse[] = {{0, 0.32f, 1},     {0.5f, 0.32f, 0.8f}, {1, 0.32f, 0.92f}, {1.5f, 0.32f, 0.8f},
                                   {2, 0.32f, 0.96f}, {2.5f, 0.32f, 0.8f}, {3, 0.32f, 0.92f}, {3.5f, 0.32f, 0.8f}};
constexpr PatternEvent kOffbeat[] = {{0.5f, 0.3f, 1}, {1.5f, 0.3f, 0.9f}, {2.5f, 0.3f, 1}, {3.5f, 0.3f, 0.9f}};
constexpr PatternEvent kStab[] = {{0, 0.3f, 1}, {0.75f, 0.22f, 0.82f}, {1.5f, 0.3f, 0.9f}, {2.5f, 0.22f, 0.85f},
                                  {3.25f, 0.3f, 0.92f}};
constexpr PatternEvent kGarage[] = {{0, 0.4f, 1}, {0.75f, 0.22f, 0.8f}, {1.75f, 0.22f, 0.85f}, {2.5f, 0.4f, 0.95f},
                                    {3.25f, 0.22f, 0.8f}};
constexpr PatternEvent kGospel[] = {{0, 1.4f, 1}, {1.5f, 0.45f, 0.8f}, {2, 1.9f, 0.95f}};
constexpr PatternEvent kLazy[] = {{0.06f, 3.8f, 0.9f}};
constexpr PatternEvent kComp[] = {{0, 0.9f, 1}, {1.5f, 0.9f, 0.85f}, {3, 0.6f, 0.75f}};
constexpr PatternEvent kAfro[] = {{0, 1.2f, 1}, {1.5f, 1.2f, 0.85f}, {3, 0.9f, 0.9f}};
constexpr PatternEvent kPiano[] = {{0, 0.5f, 1}, {0.75f, 0.45f, 0.8f}, {1.5f, 0.7f, 0.9f}, {2.5f, 0.45f, 0.85f},
                                   {3.25f, 0.6f, 0.85f}};
constexpr PatternEvent kFunk[] = {{0, 0.18f, 1},     {0.75f, 0.18f, 0.8f}, {1.5f, 0.18f, 0.9f},
                                  {2, 0.18f, 0.85f}, {2.75f, 0.18f, 0.8f}, {3.5f, 0.18f, 0.9f}};
constexpr PatternEvent kTwoFour[] = {{1, 0.45f, 1}, {3, 0.45f, 0.95f}};
constexpr PatternEvent kBossa[] = {{0, 1, 1}, {1.5f, 1, 0.85f}, {3, 0.9f, 0.9f}};
constexpr PatternEvent kAnthem[] = {{0, 0.45f, 1},      {0.5f, 0.4f, 0.62f}, {1, 0.4f, 0.7f},  {1.5f, 0.45f, 0.95f},
                                    {2, 0.4f, 0.66f},   {2.5f, 0.4f, 0.72f}, {3, 0.45f, 0.93f}, {3.5f, 0.4f, 0.66f}};
constexpr PatternEvent kNeo[] = {{0, 0.7f, 1},      {0.75f, 0.2f, 0.55f}, {1.5f, 0.4f, 0.8f},
                                 {2, 0.7f, 0.95f},  {2.75f, 0.2f, 0.55f}, {3.5f, 0.4f, 0.8f}};
constexpr PatternEvent kPush[] = {{0.5f, 0.28f, 1}, {1.5f, 0.28f, 0.85f}, {2.25f, 0.18f, 0.7f}, {2.5f, 0.28f, 0.95f},
                                  {3.5f, 0.28f, 0.85f}};
constexpr PatternEvent kChurch[] = {{0, 0.62f, 1},         {0.667f, 0.3f, 0.55f}, {1, 0.62f, 0.82f},
                                    {1.667f, 0.3f, 0.6f},  {2, 0.62f, 0.95f},     {2.667f, 0.3f, 0.55f},
                                    {3, 0.62f, 0.82f},     {3.667f, 0.3f, 0.6f}};

// arp_step picks a row by its position, so reordering rows changes what a given pattern number
// plays, and the 20 in its modulo must follow the row count.
constexpr Pattern kPatterns[] = {
    {"whole", "Held", "each chord held for its full length: pads, ballads, trap, cinematic", kWhole},
    {"half", "Half notes", "struck on beats 1 and 3", kHalf},
    {"quarters", "Quarters", "struck on every beat", kQuarters},
    {"eighths", "Driving eighths", "eighth notes, rock and synth drive", kEighths},
    {"pulse", "Pulse", "tight eighths for supersaws and plucks", kPulse},
    {"offbeat", "Offbeat", "on the 'and' of every beat: classic house piano", kOffbeat},
    {"stab", "Deep stab", "syncopated short stabs: deep house, techno", kStab},
    {"garage", "Two-step", "skippy 2-step garage chords", kGarage},
    {"gospel", "Gospel push", "long-short-long with a push into beat 3", kGospel},
    {"lazy", "Lazy hold", "held, played a touch behind the beat: lo-fi", kLazy},
    {"comp", "Jazz comp", "Charleston-style comping on 1 and the 'and' of 2", kComp},
    {"afro", "Afro 3-3-2", "the 3-3-2 bounce of afrobeats", kAfro},
    {"piano", "Log-drum keys", "amapiano piano groove around the log drum", kPiano},
    {"funk", "Funk 16ths", "short 16th-note stabs", kFunk},
    {"twofour", "Two and four", "chords on the backbeat: country, reggae", kTwoFour},
    {"bossa", "Bossa", "bossa nova comping", kBossa},
    {"anthem", "Anthem eighths", "driving eighths accented 3-3-2: pop and rock choruses", kAnthem},
    {"neo", "Neo-soul comp",
     "a long chord, a ghosted sixteenth and a push on every half bar: neo-soul and R&B keys", kNeo},
    {"push", "Offbeat push",
     "short stabs on the offbeats with a sixteenth push into the 'and' of three: deep house", kPush},
    {"church", "Church triplets",
     "12/8 ballad: each beat struck with a triplet pickup into the next: gospel and soul ballads", kChurch},
};

// A tempo that is not finite counts as 120, and the floor of 1 keeps the divisions by tempo away
// from zero.
double tempo_of(const dsp::ProcessCtx& ctx) noexcept { return std::max(std::isfinite(ctx.tempo) ? ctx.tempo : 120.0, 1.0); }

double to_beats(const dsp::ProcessCtx& ctx, double seconds) noexcept {
    return ctx.tempo_map ? ctx.tempo_map->sec_to_beat(seconds) : seconds * tempo_of(ctx) / 60.0;
}

// Must draw on the same source as to_beats, map or plain tempo, because arm finds a step through
// one and step_time places it through the other.
double to_seconds(const dsp::ProcessCtx& ctx, double beats) noexcept {
    return ctx.tempo_map ? ctx.tempo_map->beat_to_sec(beats) : beats * 60.0 / tempo_of(ctx);
}

}  // namespace

std::span<const Pattern> patterns() noexcept { return kPatterns; }

bool Marlune::any_arp() const noexcept {
    return std::any_of(keys_.begin(), keys_.end(), [](const KeySlot& k) { return k.active && k.arp; });
}

// The processor time of step `step`: on the song's grid of arp_rate beats while the transport plays, else
// counted from the clock's start.
std::uint64_t Marlune::step_time(std::uint64_t step, const dsp::ProcessCtx& ctx) const noexcept {
    const double sr = sample_rate_;
    // Uses the mode noted when the clock was armed, so one run of the clock keeps one time base.
    if (clock_.played) {
        const double seconds = to_seconds(ctx, b_.arp_rate * double(step));
        const double song = std::round(seconds * sr);
        // Shifts a song sample to processor time by the present distance between the two: song
        // sample 48000 with position_ 47000 and total_ 200000 falls at 201000.
        const double t = song + double(total_) - double(position_);
        return t > 0.0 ? std::uint64_t(t) : 0;
    }
    // Multiplied out from the start for each step, so rounding does not add up. At 130 BPM, 48 kHz
    // and a rate of 0.25 a step is 5538.46 samples, and step 2 falls at 11077, not at 2 x 5538 =
    // 11076.
    return clock_.start + std::uint64_t(std::llround(b_.arp_rate * 60.0 / tempo_of(ctx) * sr * double(step)));
}

// Chooses the first step the clock plays and the time it is due. advance calls it when a held
// arpeggio finds the clock stopped; clock_.start must already hold the chord's start.
void Marlune::arm(std::uint64_t target, const dsp::ProcessCtx& ctx) noexcept {
    clock_.played = playing_;
    if (playing_) {
        // A chord that starts later than total_ is looked up at its own song position, not at the
        // present one.
        const double song = double(position_) + double(clock_.start > total_ ? clock_.start - total_ : 0);
        const double b = to_beats(ctx, song / sample_rate_);
        // Rounds up to the next grid line: with a rate of 0.25, beat 1.1 gives step 5, at beat
        // 1.25. The small tolerance keeps a chord that lies on a line, but computes as 4.0000004,
        // on step 4 instead of 5. Positions before the song's start give step 0.
        clock_.step = std::uint64_t(std::max(std::ceil(b / b_.arp_rate - 1e-6), 0.0));
    } else {
        // Re-armed after its chord began (a new rate or mode): the grid still counts from the chord's start, but
        // the steps already past are not played late in a burst; the clock goes on from the next one.
        const double len = b_.arp_rate * 60.0 / tempo_of(ctx) * double(sample_rate_);
        // With steps of 6000 samples and a chord begun 15000 samples ago, 2.5 rounds up to step 3,
        // due 18000 samples after the start.
        clock_.step = clock_.start < total_ && len > 0.0
                          ? std::uint64_t(std::ceil(double(total_ - clock_.start) / len - 1e-9))
                          : 0;
    }
    // Holds the step back to the chord's start at the earliest, or to target if the chord starts
    // after that.
    clock_.next = std::max(std::min(clock_.start, target), step_time(clock_.step, ctx));
    clock_.running = true;
}

std::uint64_t Marlune::seq_time(float beats) const noexcept {
    // The sequence runs on its own start and tempo, not on the host's grid: 4 beats at 120 BPM and
    // 48 kHz lie 96000 samples after seq_start_. Negative beats count as 0.
    return seq_start_ + std::uint64_t(std::llround(std::max(double(beats), 0.0) * 60.0 / std::max(seq_tempo_, 1.0) *
                                                   double(sample_rate_)));
}

// Plays the step due at clock_.next and moves the clock on. The pitches are gathered from the held
// arpeggio keys, and the mode in b_.arp decides which of them sound; note-offs go into the queue
// that advance works through.
void Marlune::arp_step(const dsp::ProcessCtx& ctx) noexcept {
    const std::uint64_t now = clock_.next;
    std::array<std::uint8_t, kArpNotes> notes{};
    std::size_t n = 0;
    for (const KeySlot& k : keys_) {
        if (!k.active || !k.arp) continue;
        for (std::size_t i = 0; i < k.count && n < kArpNotes; ++i) {
            // A pitch held by several keys is taken once, so it gets no extra turn in the order.
            // Pitches beyond kArpNotes are left out.
            if (std::find(notes.begin(), notes.begin() + n, k.notes[i]) == notes.begin() + n) notes[n++] = k.notes[i];
        }
    }
    std::sort(notes.begin(), notes.begin() + n);
    // s is the step being played; the counter already names the following one, whose time sets
    // this step's length.
    const std::uint64_t s = clock_.step++;
    // A clock that did not move (an absurd tempo) would step forever within one call.
    clock_.next = std::max(step_time(clock_.step, ctx), now + 1);
    // Leaves after the clock has moved, so an empty step still brings the loop in advance forward.
    if (n == 0) return;
    const std::uint64_t length = clock_.next >= now + 2 ? clock_.next - now : 1;
    // A velocity setting of 0 stands for 100.
    const double v = b_.velocity != 0 ? double(b_.velocity) : 100.0;
    // A gate of 0.5 on a step of 6000 samples gives 3000; at least one sample keeps the note-off
    // behind its note-on.
    const auto gated = std::max<std::uint64_t>(std::uint64_t(std::llround(b_.arp_gate * double(length))), 1);

    auto play = [&](std::uint8_t note, std::uint8_t velocity, std::uint64_t len) {
        // A note starts only when its note-off has room in the queue, so that it always ends.
        if (queued_ >= kQueue) {
            ++dropped_;
            return;
        }
        // A note-on that found no room has no note-off to come: it would end another holder's share.
        if (sound_on(note, velocity, now)) queue_[queued_++] = {now + len, note, 0, 255, false};
    };
    if (b_.arp >= 1 && b_.arp <= 4) {
        // Modes 1 to 4 play one note per step from a ladder of the sorted chord repeated per
        // octave. total is a divisor below, so it relies on the return for n == 0 and on
        // arp_octaves being at least 1.
        const std::uint64_t total = std::uint64_t(n) * b_.arp_octaves;
        std::uint64_t p = 0;
        if (b_.arp == 1) {
            p = s % total;
        } else if (b_.arp == 2) {
            p = total - 1 - s % total;
        } else if (b_.arp == 3) {
            // Up and down without repeating the ends: a total of 4 has period 6 and runs 0, 1, 2,
            // 3, 2, 1. With a total of 1 the period would be 0, so p stays 0.
            if (total > 1) {
                const std::uint64_t period = 2 * total - 2;
                const std::uint64_t d = s % period;
                p = d < total ? d : period - d;
            }
        } else {
            // The modulo keeps p inside the ladder even if the product reaches total.
            p = std::uint64_t(std::floor(double(random()) * double(total))) % total;
        }
        // The remainder picks the chord note and the quotient the octave: for 60, 64, 67, p = 4
        // gives 64 + 12 = 76. Results above 127 become 127.
        const int note = std::min(int(notes[p % n]) + 12 * int(p / n), 127);
        play(std::uint8_t(note), std::uint8_t(std::min(v, 127.0)), gated);
    } else if (b_.arp == 5) {
        // The lower limit is 1 because a MIDI note-on with velocity 0 means note-off.
        const auto vel = std::uint8_t(std::clamp(std::lround(v), 1L, 127L));
        for (std::size_t i = 0; i < n; ++i) play(notes[i], vel, gated);
    } else if (b_.arp == 6) {
        const double rate = b_.arp_rate;
        // The step's place in a four-beat bar: at a rate of 0.25, step 19 is beat 4.75 and so
        // 0.75.
        const double x = std::fmod(rate * double(s), 4.0);
        for (const PatternEvent& e : kPatterns[b_.arp_pattern % 20].events) {
            const double d = double(e.start) - x;
            // An event sounds on the step nearest to it, at the step's time. The window includes
            // its lower edge and not its upper, so an event midway goes to the later step: at a
            // rate of 0.5, an event at 0.75 is refused at 0.5 and played at 1.
            if (d >= -rate / 2 - 1e-9 && d < rate / 2 - 1e-9) {
                const auto vel = std::uint8_t(std::clamp(std::lround(double(e.scale) * v), 1L, 127L));
                // The step's samples cover rate beats, so 0.9 beats at a rate of 0.25 and 6000
                // samples last 21600. arp_gate has no part in this mode.
                const auto len = std::max<std::uint64_t>(
                    std::uint64_t(std::llround(double(length) * double(e.length) / rate)), 1);
                for (std::size_t i = 0; i < n; ++i) play(notes[i], vel, len);
                // One event per step: at a rate of 1, the anthem events at 0.5 and 1 both fit beat
                // 1, and the earlier one plays.
                break;
            }
        }
    }
}

// Finds the earliest item due before target, performs it and searches again, so that whatever it
// queued or started takes its place in the order. Something due exactly at target waits for a
// later call.
void Marlune::advance(std::uint64_t target, const dsp::ProcessCtx& ctx) noexcept {
    for (;;) {
        enum class Item { none, queue, arp, seq_start, seq_end } item = Item::none;
        std::uint64_t when = target;
        std::size_t index = 0;
        for (std::size_t q = 0; q < queued_; ++q) {
            // Strict comparisons settle ties by search order: a queued note-off comes before an
            // arpeggio step on the same sample, so a note held for its full step ends before it is
            // struck again.
            if (queue_[q].time < when) {
                when = queue_[q].time;
                index = q;
                item = Item::queue;
            }
        }
        if (b_.arp != 0 && any_arp()) {
            if (!clock_.running) arm(target, ctx);
            if (clock_.next < when) {
                when = clock_.next;
                item = Item::arp;
            }
        } else {
            // Stopping the clock makes the next arpeggiated chord arm it afresh.
            clock_.running = false;
        }
        if (seq_running_) {
            for (std::size_t i = 0; i < step_count_; ++i) {
                const Step& st = steps_[i];
                // An end is considered once the step has started, so a step of zero length still
                // gets its start first. If one step ends as the next in the list starts, the lower
                // index wins and the old chord is released first.
                if (st.started && !st.ended) {
                    const std::uint64_t t = seq_time(st.start + std::max(st.length, 0.0f));
                    if (t < when) when = t, index = i, item = Item::seq_end;
                } else if (!st.started) {
                    const std::uint64_t t = seq_time(st.start);
                    if (t < when) when = t, index = i, item = Item::seq_start;
                }
            }
        }
        switch (item) {
            case Item::none:
                return;
            case Item::queue: {
                const Entry e = queue_[index];
                // The last entry fills the gap, which is why e is a copy. The order within the
                // queue does not matter, as the search reads it whole.
                queue_[index] = queue_[--queued_];
                if (e.on) {
                    // The note is credited to its key on condition that sound_on accepted it.
                    if (sound_on(e.note, std::clamp<std::uint8_t>(e.velocity, 1, 127), e.time)) mark_counted(e.key, e.note);
                } else {
                    sound_off(e.note, e.time);
                }
                break;
            }
            case Item::arp:
                arp_step(ctx);
                break;
            case Item::seq_start: {
                Step& st = steps_[index];
                // Without this mark the next search would find the same start again and the loop
                // would not end.
                st.started = true;
                // The step's index makes its key number, and the end case passes the same number
                // to key_off.
                key_on(kStepKey + index, st.velocity, when, &st.chord, b_.cfg.style, kNoSlot);
                // Counted from 1, since 0 is what the meter shows once the sequence is over.
                tap_->set_meter(12, float(index + 1));
                tap_->set_meter(22, float(st.chord.root_pc + 1));
                break;
            }
            case Item::seq_end: {
                steps_[index].ended = true;
                key_off(kStepKey + index, when, true);
                bool all = true;
                // Looks at the whole list because steps may overlap, so the last one listed need
                // not be the last to end.
                for (std::size_t i = 0; i < step_count_; ++i) all = all && steps_[i].ended;
                if (all) {
                    seq_running_ = false;
                    tap_->set_meter(12, 0.0f);
                }
                break;
            }
        }
    }
}

}  // namespace marlune::proc
