// The fretted profile: string choice by hand position, one voice per string, legato on a string.
#include <algorithm>
#include <cmath>

#include "dsp/sampled/profile.h"

namespace dsp::sampled::profile {
namespace {

// A string reaches from its open note up to and including its highest fret: with open 40 and 24
// frets, notes 40 to 64. A string index outside the instrument is answered with false, so callers
// need not check it first.
bool can_play(const load::Inst& inst, int s, int note) noexcept {
    if (s < 0 || s >= inst.strings) return false;
    const int open = inst.open[std::size_t(s)];
    return open <= note && note - open <= inst.frets;
}

}  // namespace

// last_on_ at 0 means no note has been played yet, so the first note after a reset is not taken
// for part of a chord. The hand starts at fret 3.
void Fretted::reset() noexcept {
    for (StringState& r : strings_) r = StringState{};
    last_on_ = 0;
    hand_ = 3;
}

// The voice index is passed with the stamp recorded when the note started, so both have to fit the
// voice this string began; -1 marks a string without one.
bool Fretted::ringing(const Cx& cx, const StringState& r) const noexcept {
    return r.voice >= 0 && cx.voices.ringing(r.voice, r.stamp);
}

// Used when the instrument has no strings or none reaches the note. The voice carries string -1
// and leaves strings_ untouched, which is why note_off looks for such voices in a pass of its own.
// Without a zone the note stays silent.
void Fretted::play_unstrung(Cx& cx, int note, int velocity) noexcept {
    const auto zone = cx.inst.zone_for(cx.art, note, std::nullopt, std::nullopt);
    if (zone) cx.voices.start(cx.inst, cx.note_req(cx.art, *zone, note, velocity, -1));
}

// Picks a string, then either continues the note held there through legato_to or starts a new
// attack on it.
void Fretted::note_on(Cx& cx, int channel, int note, int velocity) noexcept {
    const float rate = cx.voices.rate;
    const std::uint64_t since = cx.now > last_on_ ? cx.now - last_on_ : 0;
    // Notes less than 30 ms apart count as one chord, at 48000 frames per second fewer than 1440
    // frames. Storing at least 1 below keeps 0 free for "no note yet".
    const bool chord = last_on_ != 0 && double(since) < 0.03 * double(rate);
    last_on_ = std::max<std::uint64_t>(cx.now, 1);

    const int strings = cx.inst.strings;
    if (strings == 0) {
        play_unstrung(cx, note, velocity);
        return;
    }
    int s = -1;
    int forced = -1;
    // Channels and locks count from the highest index down: with six strings, channel 0 or lock 1
    // means index 5, and channel 5 or lock 6 means index 0. A channel beyond the strings falls
    // through to the lock, and a forced string that cannot reach the note falls back to the
    // scoring.
    if (cx.settings.chan_strings && channel < strings) {
        forced = strings - 1 - channel;
    } else if (cx.settings.string_lock >= 1 && cx.settings.string_lock <= strings) {
        forced = strings - cx.settings.string_lock;
    }
    if (forced >= 0 && can_play(cx.inst, forced, note)) {
        s = forced;
    } else {
        float best = 0;
        for (int i = 0; i < strings; ++i) {
            if (!can_play(cx.inst, i, note)) continue;
            const StringState& r = strings_[std::size_t(i)];
            const int fret = note - cx.inst.open[std::size_t(i)];
            // The lowest score wins. With the hand at 3, fret 5 costs 0.6 + 2 = 2.6, fret 3 costs
            // 0.36 and an open string a flat 1.
            float score = 0.12f * float(fret) + (fret == 0 ? 1.0f : std::abs(float(fret) - hand_));
            if (ringing(cx, r)) {
                if (chord) {
                    // The heavy cost spreads a chord over free strings; a held string is taken
                    // only when nothing cheaper can play the note.
                    score += r.held ? 50.0f : 0.5f;
                } else if (r.held) {
                    const bool invites = cx.settings.legato && std::abs(note - int(r.note)) <= 5 && r.key != note;
                    // A held note within five semitones draws the new one onto its string so that
                    // legato can follow; otherwise interrupting a held string is made costly.
                    score += invites ? -2.0f : 6.0f;
                } else {
                    score += 0.5f;
                }
            }
            // The strict comparison leaves a tie with the lower index; s < 0 lets the first
            // playable string in whatever its score.
            if (s < 0 || score < best) {
                s = i;
                best = score;
            }
        }
    }
    if (s < 0) {
        play_unstrung(cx, note, velocity);
        return;
    }
    StringState& r = strings_[std::size_t(s)];
    const load::Kind kind = cx.art < cx.inst.arts.size() ? cx.inst.arts[cx.art].kind : load::Kind::oneshot;
    // Legato needs a sounding, held note of the same articulation on this string, at most five
    // semitones away and outside a chord. Failing one of these, the string is struck anew.
    if (ringing(cx, r) && r.held && cx.settings.legato && load::holds(kind) && cx.art == r.art && !chord &&
        r.key != note && std::abs(note - int(r.note)) <= 5) {
        // A full stack gives up its oldest waiting key, moved to the back and cut off, so the
        // latest keys remain for pull-offs.
        if (r.stack_len == r.stack.size()) {
            std::rotate(r.stack.begin(), r.stack.begin() + 1, r.stack.end());
            --r.stack_len;
        }
        // The old key must be saved before legato_to, which overwrites the string's key and
        // velocity.
        r.stack[r.stack_len++] = {r.key, r.vel};
        legato_to(cx, s, note, velocity);
        return;
    }

    // A new attack forgets the keys waiting on the string and fades its old voice, as a string
    // sounds one voice at a time.
    r.stack_len = 0;
    if (ringing(cx, r)) cx.voices.fade_out(cx.voices.voice[std::size_t(r.voice)], 8.0f);
    const auto zone = cx.inst.zone_for(cx.art, note, s, std::nullopt);
    if (!zone) {
        r = StringState{};
        return;
    }
    const int fret = can_play(cx.inst, s, note) ? note - cx.inst.open[std::size_t(s)] : 0;
    const float shift = std::abs(float(fret) - hand_);
    // Shift noise is measured against the hand's old position, so hand_ is updated only at the
    // end. From fret 3 to 6 it gets 3/7 of its full level, from 7 frets on all of it. Open strings
    // neither cause it nor move the hand.
    if (fret != 0 && shift >= 3) {
        cx.fire(false, load::On::shift, note, s, 64, cx.settings.fret_noise * 0.6f * std::min(shift / 7.0f, 1.0f));
    }
    const auto [started, index] = cx.voices.start(cx.inst, cx.note_req(cx.art, *zone, note, velocity, s));
    // When no voice could be started the key is still recorded as held, so its note_off ends here
    // and does not search further.
    r.voice = started ? std::int16_t(index) : std::int16_t(-1);
    r.stamp = started ? cx.voices.voice[index].stamp : 0;
    r.key = std::uint8_t(note);
    r.note = std::uint8_t(note);
    r.vel = std::uint8_t(velocity);
    r.held = true;
    r.art = std::uint16_t(cx.art);
    if (fret != 0) hand_ = float(fret);
}

// Moves a string to a new note in one of three ways, in this order: a transition zone found for
// the pair of notes, a pitch glide of the sounding voice, or a softened new start. r.art keeps the
// articulation first struck, so later transitions and the release noise still go by it.
void Fretted::legato_to(Cx& cx, int s, int note, int velocity) noexcept {
    StringState& r = strings_[std::size_t(s)];
    const int p = r.note;
    const int interval = note - p;
    // Up to two semitones up is a hammer, up to two down a pull, more either way a slide: from 60,
    // 62 hammers, 58 pulls and 65 slides.
    const load::Via wanted = std::abs(interval) > 2 ? load::Via::slide
                             : interval < 1         ? load::Via::pull
                                                    : load::Via::hammer;
    if (can_play(cx.inst, s, note)) {
        const int fret = note - cx.inst.open[std::size_t(s)];
        if (fret != 0) hand_ = float(fret);
    }
    std::optional<std::size_t> chosen_art, chosen_zone;
    int best = 0;
    cx.inst.legato.each(r.art, [&](std::size_t j) {
        const auto z = cx.inst.zone_for(j, note, s, p);
        if (!z) return;
        const load::Via via = cx.inst.arts[j].via;
        const int rating = via == wanted             ? 0
                           : via == load::Via::any   ? 1
                           : wanted == load::Via::slide ? 2
                                                      : 3;
        // The exact kind beats "any", which beats the rest; equal ratings keep the first found.
        // best means nothing until chosen_art is set.
        if (!chosen_art || rating < best) {
            chosen_art = j;
            chosen_zone = z;
            best = rating;
        }
    });
    const bool ring = ringing(cx, r);
    if (chosen_art) {
        if (ring) cx.voices.fade_out(cx.voices.voice[std::size_t(r.voice)], 10.0f);
        voice::Req q;
        q.art = std::uint16_t(*chosen_art);
        q.zone = std::uint16_t(*chosen_zone);
        q.vel = cx.vel(velocity);
        // Velocity spans gains from 0.55 at 0 to 1.0 at 127, so soft transitions stay audible.
        q.gain = q.vel / 127.0f * 0.45f + 0.55f;
        q.attack_ms = 2;
        q.note = std::uint8_t(note);
        q.tag = std::uint8_t(note);
        q.string = std::int8_t(s);
        const auto [started, index] = cx.voices.start(cx.inst, q);
        if (std::abs(interval) > 2) cx.fire(false, load::On::slide, note, s, 64, cx.settings.fret_noise * 0.5f);
        r.voice = started ? std::int16_t(index) : std::int16_t(-1);
        r.stamp = started ? cx.voices.voice[index].stamp : 0;
    } else if (ring && cx.settings.slide_ms >= 1) {
        voice::Voice& v = cx.voices.voice[std::size_t(r.voice)];
        v.target = v.rate * std::exp2(double(note - int(v.note)) / 12.0);
        // The factor for one frame: multiplied in over slide_ms it covers the whole ratio. Two
        // semitones in 50 ms at 48000 frames per second is a ratio of about 1.122 spread over 2400
        // steps.
        v.glide = std::pow(v.target / v.rate,
                           1.0 / (std::max(double(cx.settings.slide_ms), 1.0) * 0.001 * double(cx.voices.rate)));
        v.note = std::uint8_t(note);
        v.tag = std::uint8_t(note);
        if (std::abs(interval) > 2) cx.fire(false, load::On::slide, note, s, 64, cx.settings.fret_noise * 0.5f);
    } else {
        if (ring) cx.voices.fade_out(cx.voices.voice[std::size_t(r.voice)], 10.0f);
        const auto z = cx.inst.zone_for(r.art, note, s, std::nullopt);
        if (!z) return;
        voice::Req q;
        q.art = r.art;
        q.zone = std::uint16_t(*z);
        q.vel = cx.vel(velocity);
        // With no transition recorded and no glide, the plain zone starts with a fifth less gain,
        // 25 ms skipped and an 8 ms attack, which softens the new pluck.
        q.gain = (q.vel / 127.0f * 0.45f + 0.55f) * 0.8f;
        q.skip_ms = 25;
        q.attack_ms = 8;
        q.note = std::uint8_t(note);
        q.tag = std::uint8_t(note);
        q.string = std::int8_t(s);
        const auto [started, index] = cx.voices.start(cx.inst, q);
        r.voice = started ? std::int16_t(index) : std::int16_t(-1);
        r.stamp = started ? cx.voices.voice[index].stamp : 0;
    }
    r.key = std::uint8_t(note);
    r.note = std::uint8_t(note);
    r.vel = std::uint8_t(velocity);
    r.held = true;
}

// Takes the key out of all stacks first, then ends it on the string where it sounds, and last
// looks among the voices without a string.
void Fretted::note_off(Cx& cx, int, int key) noexcept {
    const int strings = cx.inst.strings;
    // The key lets go wherever a legato left it waiting (struck again, it may wait on a string twice): a
    // pull-off never lands on a key that has ended.
    bool waiting = false;
    for (int s = 0; s < strings; ++s) {
        StringState& r = strings_[std::size_t(s)];
        const auto end = std::remove_if(r.stack.begin(), r.stack.begin() + r.stack_len,
                                        [&](const auto& held) { return held.first == key; });
        waiting = waiting || end != r.stack.begin() + r.stack_len;
        r.stack_len = std::uint8_t(end - r.stack.begin());
    }
    for (int s = 0; s < strings; ++s) {
        StringState& r = strings_[std::size_t(s)];
        // r.key outlives the release, so held is what keeps an ended note from being released
        // again.
        if (r.key == key && r.held) {
            if (r.stack_len > 0 && cx.settings.legato) {
                // The latest waiting key takes over with its own velocity. If the string has died
                // away or cannot play it, the whole stack is dropped and the release goes on
                // below.
                const auto [q, u] = r.stack[--r.stack_len];
                if (ringing(cx, r) && can_play(cx.inst, s, q)) {
                    legato_to(cx, s, q, u);
                    return;
                }
            }
            r.stack_len = 0;
            r.held = false;
            if (ringing(cx, r)) {
                voice::Voice& v = cx.voices.voice[std::size_t(r.voice)];
                v.held = false;
                if (load::holds(v.kind)) {
                    if (!v.releasing) cx.voices.release(v, cx.settings.release_ms);
                    // The player may have changed articulation since the attack, so the noise is
                    // fired under the string's own one and the current one is put back.
                    const std::size_t keep = cx.art;
                    cx.art = r.art;
                    cx.fire(true, load::On::release, r.note, s, r.vel, cx.settings.release_noise);
                    cx.art = keep;
                }
            }
            return;
        }
    }
    // A key that only waited in a stack lets go silently.
    if (waiting) return;
    for (voice::Voice& v : cx.voices.voice) {
        // Matches by tag among voices with string -1; there is no early return, so repeated
        // strikes of the key all let go.
        if (!v.active || v.retired || v.tag != key || v.string != -1 || !v.held) continue;
        v.held = false;
        if (load::holds(v.kind) && !v.releasing) cx.voices.release(v, cx.settings.release_ms);
    }
}

}  // namespace dsp::sampled::profile
