/*
 * Turns held keys into timed note events, either as an arpeggio or as a step pattern transposed by
 * a key. configure reads the settings, then align fits the step grid to the tempo and the
 * transport, using the step size in beats that configure chose. note_on and key_off keep two
 * lists, the keys held down and the keys that play on. pop_due hands out one event per call, in
 * time order, and is called until it returns nothing. Step n lies at origin_ + n x step_len_, plus
 * swing, and all timing rests on that.
 */
#include "dsp/sorva/seq.h"

#include <algorithm>
#include <cmath>

#include "dsp/sorva/env.h"
#include "dsp/sorva/rows.h"
#include "tempo/tempo_map.h"

namespace dsp::sorva::seq {
namespace {

bool on(float v) noexcept { return v > 0.5f; }
// NaN is caught first because converting it to an integer is undefined.
long lround_away(float v) noexcept { return std::isnan(v) ? 0 : long(std::round(v)); }

}  // namespace

const double kRateBeats[7] = {1.0, 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

void Gen::Keys::add(Key k) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        // A repeated note keeps its first place and velocity.
        if (keys[i].note == k.note) return;
    }
    if (count < kMaxKeys) keys[count++] = k;
}

void Gen::Keys::remove(std::uint8_t note) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i].note == note) {
            // Closes the gap and keeps the order of playing, which arpeggio mode 3 and the choice
            // of the sequencer's key rely on.
            std::copy(keys.begin() + long(i) + 1, keys.begin() + long(count), keys.begin() + long(i));
            --count;
            return;
        }
    }
}

void Gen::configure(std::span<const float> p) noexcept {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const float* s = &p[row::step1 + i * kStepStride];
        // Clamped while still a long, since narrowing first could wrap.
        steps_[i].note = std::int8_t(std::clamp<long>(lround_away(s[0]), -128, 127));
        steps_[i].on = on(s[1]);
        steps_[i].tie = on(s[2]);
        steps_[i].accent = on(s[3]);
        steps_[i].glide = on(s[4]);
    }
    mode_ = std::uint32_t(std::max<long>(lround_away(p[row::arp_mode]), 0));
    octaves_ = std::uint32_t(std::max<long>(lround_away(p[row::arp_octaves]), 1));
    length_ = std::uint32_t(std::clamp<long>(lround_away(p[row::seq_length]), 1, 16));
    seq_on_ = on(p[row::seq_on]);
    arp_on_ = on(p[row::arp_on]);
    arp_latch_ = on(p[row::arp_latch]);
    seq_latch_ = on(p[row::seq_latch]);
    // With both switched on the sequencer wins, here as in pop_due.
    const float rate = seq_on_ ? p[row::seq_rate] : p[row::arp_rate];
    gate_ = seq_on_ ? p[row::seq_gate] : p[row::arp_gate];
    swing_ = seq_on_ ? p[row::seq_swing] : p[row::arp_swing];
    beats_per_step_ = kRateBeats[std::clamp<long>(lround_away(rate), 0, 6)];
}

void Gen::start_align(std::uint64_t position) noexcept {
    // An origin of 0 means the grid already is that of the timeline. Otherwise the next step is
    // the first at or after position: 13000 with steps of 6000 gives step 3, at 18000.
    if (origin_ == 0.0) return;
    origin_ = 0.0;
    next_step_ = std::int64_t(std::ceil(double(position) / step_len_));
}

void Gen::align(double tempo, float sample_rate, bool playing, bool was_playing, std::uint64_t position,
                std::uint64_t own, const tempo::TempoMap* map) noexcept {
    const double s = beats_per_step_ * 60.0 / std::max(tempo, 1.0) * double(sample_rate);
    // Moves the origin so that the coming step keeps its time, swing aside. With step 8 next and a
    // length going from 6000 to 5000, the origin moves by 8000 and the step stays at 48000.
    if (std::abs(s - step_len_) > 1e-9 && running_) origin_ += double(next_step_) * (step_len_ - s);
    step_len_ = std::max(s, 1.0);

    const bool started = playing && !was_playing;
    if (!map || !playing) {
        segment_start_ = 0;
        segment_end_ = kNoEnd;
        if (playing != was_playing && running_) {
            if (playing) {
                start_align(position);
            } else {
                // When the transport stops, the pattern starts over from step 0 on the clock given
                // by own.
                origin_ = double(own);
                next_step_ = 0;
            }
        }
        return;
    }
    if (started && running_) start_align(position);
    segment_start_ = 0;
    segment_end_ = kNoEnd;
    if (map->meter.size() < 2) return;
    // The pattern restarts at every change of meter: find the meter segment that holds the block's start.
    const double rate = double(sample_rate);
    // The small margin places a block that starts right on a meter change in the new segment
    // despite rounding.
    const double beat = map->sec_to_beat(double(position) / rate) + 1e-9;
    std::size_t i = 0;
    while (i + 1 < map->meter.size() && map->meter[i + 1].beat <= beat) ++i;
    // The step nearest to a beat. At a steady tempo, with origin 0 and quarter-beat steps, a
    // change at beat 6 is step 24.
    auto step_of = [&](double b) { return std::int64_t(std::round((map->beat_to_sec(b) * rate - origin_) / step_len_)); };
    segment_start_ = step_of(map->meter[i].beat);
    segment_end_ = i + 1 < map->meter.size() ? step_of(map->meter[i + 1].beat) : kNoEnd;
}

void Gen::note_on(std::uint8_t note, std::uint8_t velocity, std::uint64_t position, bool playing) noexcept {
    // Under latch the old pattern plays on after the last key is up, and the first key of the next
    // chord replaces it.
    if (latch() && (released_ || held_.count == 0)) {
        pattern_.count = 0;
        released_ = false;
    }
    held_.add({note, velocity});
    pattern_.add({note, velocity});
    // A key added while running joins the pattern without moving the grid or the arpeggio's
    // counter.
    if (running_) return;
    running_ = true;
    prev_tie_ = prev_glide_ = false;
    counter_ = 0;
    if (playing) {
        origin_ = 0.0;
        // On a running timeline the first step waits for the grid; the margin lets a key landing
        // exactly on a step play at that step.
        next_step_ = std::max<std::int64_t>(std::int64_t(std::ceil((double(position) - 1e-9) / step_len_)), 0);
    } else {
        origin_ = double(position);
        next_step_ = 0;
    }
}

std::optional<SeqEvent> Gen::key_off(std::uint8_t note) noexcept {
    held_.remove(note);
    // A latched key leaves held_ but stays in pattern_, so nothing stops.
    if (latch()) {
        if (held_.count == 0) released_ = true;
        return std::nullopt;
    }
    pattern_.remove(note);
    if (pattern_.count > 0) return std::nullopt;
    // Read before stop, which clears sounding_.
    const bool was_sounding = sounding_;
    const std::uint8_t last = sounding_note_;
    stop();
    if (!was_sounding) return std::nullopt;
    SeqEvent off;
    off.kind = SeqEvent::note_off;
    off.note = last;
    return off;
}

// Gives no note-off itself; key_off builds that from what it saved beforehand.
void Gen::stop() noexcept {
    display_step_ = -1;
    gate_off_pending_ = false;
    queued_.reset();
    held_.count = 0;
    pattern_.count = 0;
    released_ = false;
    running_ = false;
    sounding_ = false;
}

std::uint64_t Gen::time_of(std::int64_t n) const noexcept {
    // Odd steps come late by a share of a step: with swing 0.2 and length 6000, step 3 falls at
    // 18000 + 1200 = 19200.
    const double swing = (n & 1) ? double(swing_) * step_len_ : 0.0;
    return std::uint64_t(std::round(std::max(origin_ + step_len_ * double(n) + swing, 0.0)));
}

std::optional<SeqEvent> Gen::pop_due(std::uint64_t until) noexcept {
    if (!running_) return std::nullopt;
    if (queued_) {
        SeqEvent e = *queued_;
        queued_.reset();
        // The step was already counted when its note-off went out, so its time is that of the step
        // before next_step_.
        e.time = time_of(next_step_ - 1);
        return e;
    }
    for (;;) {
        const std::uint64_t t = time_of(next_step_);
        // On a tie the note-off goes before the step, so the old note ends before the next begins.
        // One due at or after until stays pending for a later call.
        if (gate_off_pending_ && gate_off_time_ <= t && gate_off_time_ < until) {
            gate_off_pending_ = false;
            if (sounding_) {
                sounding_ = false;
                SeqEvent off;
                off.time = gate_off_time_;
                off.kind = SeqEvent::note_off;
                off.note = sounding_note_;
                return off;
            }
        }
        if (t >= until) return std::nullopt;
        const std::int64_t n = next_step_++;
        if (!seq_on_) return arp_step(n, t);
        if (auto e = seq_step(n, t)) return e;
        // A rest that ended nothing: go on with the following step.
    }
}

SeqEvent Gen::arp_step(std::int64_t n, std::uint64_t t) noexcept {
    display_step_ = std::int32_t(n % 16);
    const std::uint64_t o = std::clamp<std::uint32_t>(octaves_, 1, 4);
    const std::size_t k = pattern_.count;
    // At least 1, so that an empty pattern does not divide by zero below.
    const std::uint64_t c = std::max<std::size_t>(k, 1);
    const std::uint64_t h = o * c;
    std::array<Key, kMaxKeys> list = pattern_.keys;
    // Mode 3 keeps the order in which the keys were played.
    if (mode_ != 3) {
        // Insertion sort by note: stable, and (unlike std::stable_sort) never asks for a buffer.
        for (std::size_t i = 1; i < k; ++i) {
            const Key key = list[i];
            std::size_t j = i;
            for (; j > 0 && list[j - 1].note > key.note; --j) list[j] = list[j - 1];
            list[j] = key;
        }
    }
    std::uint64_t j = 0;
    switch (mode_) {
        case 1: j = h - 1 - counter_ % h; break;
        case 2:
            if (h > 1) {
                // Up and down without repeating the ends: h = 4 has a period of 6 and gives 0, 1,
                // 2, 3, 2, 1. With h = 1 the period would be 0, so that case is left at j = 0.
                const std::uint64_t p = 2 * h - 2;
                const std::uint64_t r = counter_ % p;
                j = r < h ? r : p - r;
            }
            break;
        case 4: j = env::xorshift32(random_) % h; break;
        default: j = counter_ % h; break;
    }
    ++counter_;
    const Key key = k > 0 ? list[j % c] : Key{60, 100};
    // j runs through the keys and then the octaves: with 60, 64, 67 and two octaves, j = 4 is 64 +
    // 12 = 76.
    const std::uint8_t note = std::uint8_t(std::min<std::uint64_t>(key.note + 12 * (j / c), 127));

    // A full gate ties each note to the next, and no gate-off is scheduled.
    const bool legato = gate_ >= 0.999f && sounding_;
    SeqEvent out;
    out.time = t;
    out.note = note;
    out.velocity = key.velocity;
    if (sounding_ && !legato) {
        queued_ = out;  // a plain note-on, after the note-off of the note still sounding
        out.kind = SeqEvent::note_off;
        out.note = sounding_note_;
        out.velocity = 0;
    } else {
        out.kind = legato ? SeqEvent::legato_on : SeqEvent::note_on;
        out.slide = legato;
    }
    sounding_ = true;
    sounding_note_ = note;
    gate_off_pending_ = gate_ < 0.999f;
    if (gate_off_pending_) gate_off_time_ = std::uint64_t(std::round(double(t) + step_len_ * std::max(double(gate_), 0.05)));
    return out;
}

std::optional<SeqEvent> Gen::seq_step(std::int64_t n, std::uint64_t t) noexcept {
    // Steps at or past segment_end_ count from there, because a block can cross a meter change.
    // With segment 24 to 40 and length 16, step 27 plays index 3 and step 41 plays index 1.
    const std::int64_t base = n < segment_end_ ? std::min(segment_start_, n) : segment_end_;
    const std::int64_t len = std::int64_t(length_);
    const std::int64_t i = ((n - base) % len + len) % len;
    display_step_ = std::int32_t(i);
    const Step& step = steps_[std::size_t(i)];

    Key key{60, 100};
    // The latest key still held transposes the pattern; with none held, the latest latched one
    // does.
    if (held_.count > 0) {
        key = held_.keys[held_.count - 1];
    } else if (pattern_.count > 0) {
        key = pattern_.keys[pattern_.count - 1];
    }

    if (!step.on) {
        const bool tied = prev_tie_;
        prev_tie_ = prev_glide_ = false;
        if (tied) return std::nullopt;  // the tied note sounds on through the rest
        // This rest ends the note now, so a gate-off due later must not fire as well.
        gate_off_pending_ = false;
        if (!sounding_) return std::nullopt;
        sounding_ = false;
        SeqEvent off;
        off.time = t;
        off.kind = SeqEvent::note_off;
        off.note = sounding_note_;
        return off;
    }

    SeqEvent out;
    out.time = t;
    out.note = std::uint8_t(std::clamp(int(key.note) + int(step.note), 0, 127));
    // Plain steps stop at 100, so an accent stands out however hard the key was struck.
    out.velocity = step.accent ? 127 : std::min<std::uint8_t>(key.velocity, 100);
    out.accent = step.accent;
    const bool legato = (prev_tie_ || prev_glide_) && sounding_;
    if (sounding_ && !legato) {
        queued_ = out;
        out.kind = SeqEvent::note_off;
        out.note = sounding_note_;
        out.velocity = 0;
        out.accent = false;
    } else {
        out.kind = legato ? SeqEvent::legato_on : SeqEvent::note_on;
        // A tie changes the pitch without a slide; a glide asks for one.
        out.slide = prev_glide_ && legato;
    }
    sounding_ = true;
    // When a note-off goes first, out.note is the old note, and the new one is in queued_.
    sounding_note_ = queued_ ? queued_->note : out.note;
    // A tied or gliding step sets no gate-off, so its note is still sounding when the next step
    // looks for legato.
    gate_off_pending_ = !(step.tie || step.glide);
    if (gate_off_pending_) {
        gate_off_time_ = std::uint64_t(std::round(double(t) + step_len_ * std::clamp(double(gate_), 0.05, 1.0)));
    }
    prev_tie_ = step.tie;
    prev_glide_ = step.glide;
    return out;
}

}  // namespace dsp::sorva::seq
