/*
 * Turns incoming notes and queued cues into voiced chords, single notes or passed-through notes,
 * and writes them as MIDI. A state is expanded ahead of time into a chart for every key, scale and
 * level, from which fill picks one key map for the current parameters. During a call, events and
 * cues reach key_on and key_off, which sound and end notes through sound_on and sound_off. These
 * share a count per note, so a note held by several keys ends with the last of them. Note-offs
 * that find no room are owed to the next call.
 */
#include "marlune/proc.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "dsp/handover.h"
#include "dsp/tap/fx_tap.h"
#include "tempo/tempo_map.h"

namespace marlune::proc {
namespace {

// The finite test comes first because clamp lets NaN through and converting that to an integer is
// undefined. Infinity of either sign also gives lo.
template <class T>
T clamp_round(double v, double lo, double hi) {
    if (!std::isfinite(v)) v = lo;
    return T(std::round(std::clamp(v, lo, hi)));
}

bool is_note(std::uint8_t status) noexcept { return (status & 0xF0) == 0x90 || (status & 0xF0) == 0x80; }

// Reads 28 bytes: flags, root, bass and count, then eight each of semitones, degrees and
// alterations. Pitch classes are folded and the count capped, so later code can index with them.
voicing::Chord chord_from(const std::uint8_t* p) noexcept {
    voicing::Chord c;
    c.slash = (p[0] & 1) != 0;
    c.root_pc = std::uint8_t(p[1] % 12);
    c.bass_pc = std::uint8_t(p[2] % 12);
    // A chord from outside holds at most eight tones.
    c.count = std::min<std::uint8_t>(p[3], voicing::Chord::kMaxTones);
    for (std::size_t i = 0; i < voicing::Chord::kMaxTones; ++i) {
        c.semis[i] = std::min<std::uint8_t>(p[4 + i], 30);
        c.degrees[i] = p[12 + i];
        c.alts[i] = std::int8_t(p[20 + i]);
    }
    return c;
}

// Built from shifts, so the bytes are little-endian whatever the host's order. NaN and infinity
// become 0.
float read_f32(const std::uint8_t* p) noexcept {
    std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    const float f = std::bit_cast<float>(u);
    return std::isfinite(f) ? f : 0.0f;
}

}  // namespace

// Fills in the default set only when none was read; the other fields pass through.
State state_of(State read) {
    if (!read.set) read.set = "deep-house";
    return read;
}

State state_of(const std::optional<std::string>& text, std::string* why) { return state_of(State::parse(text, why)); }

// Does the costly work for all combinations at once, so that a later change of key, scale or
// complexity is just a lookup in fill. The chart keeps a pointer to the set, which must outlive
// it.
std::shared_ptr<const Chart> chart_of(const State& state) {
    auto chart = std::make_shared<Chart>();
    chart->set = &set_of(state);
    for (std::size_t k = 0; k < Chart::kKeys; ++k) {
        for (std::size_t sc = 0; sc < Chart::kScales; ++sc) {
            const std::size_t ks = k * Chart::kScales + sc;
            const theory::Key key = key_of(long(k), long(sc), state);
            chart->key_mask[ks] = key.mask();
            chart->tonic_pc[ks] = std::uint8_t(key.tonic.pc());
            const library::SetChords chords = chords_of(*chart->set, state, key);
            for (std::size_t level = 0; level < Chart::kLevels; ++level) {
                const SlotChords slots = slot_chords(chords, key, int(level));
                // fill computes this same index, key * kScales + scale, then times kLevels plus
                // level; the two must change together.
                Chart::Map& map = chart->maps[ks * Chart::kLevels + level];
                for (std::size_t i = 0; i < kSlots && i < slots.chords.size(); ++i) map.chords[i] = slots.chords[i].rt();
                map.same = slots.same;
            }
        }
    }
    return chart;
}

// Derives each setting from raw values that may be out of range or not finite, so callers can
// store what they receive unchecked.
void fill(KeyMap& b, const Chart& chart, const Values& v) noexcept {
    auto whole = [&](std::size_t row, long lo, long hi) { return std::clamp(param_int(v, row), lo, hi); };
    const std::size_t ks = std::size_t(whole(kKey, 0, 11)) * Chart::kScales + std::size_t(whole(kScale, 0, 11));
    const Chart::Map& map = chart.maps[ks * Chart::kLevels + std::size_t(whole(kComplexity, 0, 4))];
    b.cfg = voice_cfg(v, *chart.set);
    const std::uint8_t alt = alternative(b.cfg.style);
    b.count = std::uint8_t(kSlots);
    b.chords = map.chords;
    // A slot whose bit is set in same takes the alternative voicing style instead of the
    // configured one.
    for (std::size_t i = 0; i < kSlots; ++i) b.styles[i] = (map.same >> i) & 1u ? alt : b.cfg.style;
    b.arp_rate = std::clamp(std::isfinite(v[kArpRate]) ? v[kArpRate] : 0.25, 0.0625, 2.0);
    b.arp_gate = std::clamp(std::isfinite(v[kArpGate]) ? v[kArpGate] : 0.6, 0.05, 1.0);
    b.arp_pattern = clamp_round<std::uint8_t>(v[kArpPattern], 0, 19);
    auto unit = [&](std::size_t row, double hi) { return float(std::isfinite(v[row]) ? std::clamp(v[row], 0.0, hi) : 0.0); };
    b.accent = unit(kAccent, 1);
    b.strum_ms = unit(kStrumMs, 250);
    b.humanize_ms = unit(kHumanizeMs, 30);
    b.humanize_vel = unit(kHumanizeVel, 1);
    b.key_mask = chart.key_mask[ks];
    b.tonic_pc = chart.tonic_pc[ks];
    // A comparison with NaN is false, so these switches read as off for it.
    b.pads = v[kLayout] > 0.5;
    b.lock_only = v[kMode] > 0.5;
    b.latch = v[kLatch] > 0.5;
    // 104 is the highest base that leaves room for the 24 keys slot_of maps: 104 + 23 = 127.
    b.base_note = clamp_round<std::uint8_t>(v[kBaseNote], 0, 104);
    b.outside = clamp_round<std::uint8_t>(v[kOutside], 0, 2);
    b.velocity = clamp_round<std::uint8_t>(v[kVelocity], 0, 127);
    b.strum_dir = clamp_round<std::uint8_t>(v[kStrumDir], 0, 2);
    b.arp = clamp_round<std::uint8_t>(v[kArp], 0, 6);
    b.arp_octaves = clamp_round<std::uint8_t>(v[kArpOctaves], 1, 4);
}

// The chart and the values must exist before fill, which reads both. The chart travels in the
// result, so installing it needs no rebuild.
Built build(const dsp::ParamMap& params, const State& state) {
    Built b;
    b.chart = chart_of(state);
    b.values = values_of(params);
    fill(b, *b.chart, b.values);
    return b;
}

std::unique_ptr<dsp::Prebuilt> prebuild(const dsp::ParamMap& params, const std::optional<std::string>& state) {
    return std::make_unique<Built>(build(params, state_of(state)));
}

// Gives the chord slot for a key, or nothing when the key lies outside the layout. Pads 36 to 42
// give slots 0 to 6, 48 to 51 give 7 to 10, and 43 to 47 give 14 to 18.
std::optional<std::uint8_t> slot_of(const KeyMap& b, std::uint8_t key) noexcept {
    if (b.pads) {
        if (key >= 36 && key <= 42) return std::uint8_t(key - 36);
        if (key >= 43 && key <= 47) return std::uint8_t(14 + key - 43);
        if (key >= 48 && key <= 51) return std::uint8_t(7 + key - 48);
        return std::nullopt;
    }
    if (key < b.base_note || key > b.base_note + 23) return std::nullopt;
    const int d = key - b.base_note;
    const int p = d % 12;
    const bool second = d >= 12;
    // The pattern counts from base_note, not from C. White positions fill slots 0 to 13 and black
    // ones 14 to 23: with base 48, key 61 has d = 13 and p = 1, which gives 19 + 0 = 19. Where one
    // table holds -1 the other does not.
    static constexpr int kWhite[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    static constexpr int kBlack[12] = {-1, 0, -1, 1, -1, -1, 2, -1, 3, -1, 4, -1};
    if (kWhite[p] >= 0) return std::uint8_t((second ? 7 : 0) + kWhite[p]);
    return std::uint8_t((second ? 19 : 14) + kBlack[p]);
}

// Leaves a playable default behind: chart_ is set before fill reads it, and refill relies on it
// being set from then on.
Marlune::Marlune() {
    tap_ = dsp::tap::FxTap::make(0, 2);
    cues_ = std::make_shared<CueRing>();
    capture_ = std::make_shared<CaptureRing>();
    link_ = std::make_shared<Link>();
    link_->tap = tap_;
    link_->cues = cues_;
    link_->capture = capture_;
    register_link(link_);
    state_ = state_of(default_state());
    chart_ = chart_of(state_);
    values_ = values_of(dsp::ParamMap{});
    fill(b_, *chart_, values_);
    // Matches the starting key map, so the first call does not mistake it for a latch just
    // switched off.
    latch_seen_ = b_.latch;
}

// A rate that is not finite becomes 48000, and anything lower than 1000 is raised to it, so time
// conversions work from a positive number.
void Marlune::prepare(std::size_t max_frames, float sample_rate) {
    (void)max_frames;
    sample_rate_ = std::isfinite(sample_rate) ? std::max(sample_rate, 1000.0f) : 48000.0f;
    link_->sample_rate.store(std::uint32_t(sample_rate_), std::memory_order_relaxed);
    tap_->set_rates(sample_rate_, 1.0f);
}

void Marlune::set_params(const dsp::ParamMap& params) {
    values_ = values_of(params);
    refill();
}

// Builds a new chart only when the state differs, but refreshes the error text even when it does
// not.
void Marlune::set_state(const std::optional<std::string>& state) {
    // Making a chart allocates: never on the audio thread.
    assert(std::this_thread::get_id() != audio_thread_);
    std::string why;
    const State read = State::parse(state, &why);
    State next = state_of(read);
    state_error_.reset();
    if (!why.empty()) {
        // Nothing read is what the registry's check of a state text calls unusable too.
        const bool whole = read == State{};
        state_error_ = why + (whole ? ", so none of it is used and the default set plays" : "; the rest of it is used");
    }
    if (next == state_ && chart_) return;
    state_ = std::move(next);
    chart_ = chart_of(state_);
    refill();
}

// Stores the value as given, since fill does the clamping. Returns false for an index out of
// range.
bool Marlune::set_param_real(std::size_t index, double value) noexcept {
    if (index >= kParamCount) return false;
    values_[index] = value;
    refill();
    return true;
}

// Fills a separate map first, because take has to compare it with the one in use.
void Marlune::refill() noexcept {
    KeyMap next;
    fill(next, *chart_, values_);
    take(next);
}

void Marlune::process(std::span<float> left, std::span<float> right, const dsp::ProcessCtx& ctx) noexcept {
    (void)left;
    (void)right;
    (void)ctx;
}

// Accepts either a handover from a previous instance or a Built object; false means it was
// neither, or that the handover's previous object was not a Marlune.
bool Marlune::install_prebuilt(dsp::Prebuilt& object) noexcept {
    if (auto* handover = dynamic_cast<dsp::Handover*>(&object)) {
        auto* previous = dynamic_cast<Marlune*>(handover->previous);
        if (previous) take_over(*previous, handover->same_stream);
        return previous != nullptr;
    }
    auto* b = dynamic_cast<Built*>(&object);
    if (!b) return false;
    take(*b);
    values_ = b->values;
    // A swap rather than an assignment: the old chart leaves inside the object and is released
    // with it, not here.
    if (b->chart) std::swap(chart_, b->chart);
    return true;
}

// Moves the playing state across but keeps this instance's own key map, values and chart. If the
// stream is not the same, only the duty to end sounding notes is taken.
void Marlune::take_over(Marlune& previous, bool same_stream) noexcept {
    Marlune* p = &previous;
    if (p == this) return;
    if (!same_stream) {
        // The other stopped with the deactivation: what it left sounding ends first thing in the next call.
        for (std::size_t n = 0; n < 128; ++n) owed_[n] = owed_[n] || p->owed_[n] || p->counters_[n] > 0;
        return;
    }
    // The counts, the keys and the queue refer to one another, so they are copied as a set. A key
    // without its counts could not end its notes.
    keys_ = p->keys_;
    counters_ = p->counters_;
    passed_ = p->passed_;
    owed_ = p->owed_;
    queue_ = p->queue_;
    queued_ = p->queued_;
    steps_ = p->steps_;
    step_count_ = p->step_count_;
    seq_running_ = p->seq_running_;
    seq_start_ = p->seq_start_;
    seq_tempo_ = p->seq_tempo_;
    clock_ = p->clock_;
    previous_ = p->previous_;
    random_ = p->random_;
    strum_up_next_ = p->strum_up_next_;
    chords_played_ = p->chords_played_;
    last_slot_ = p->last_slot_;
    dropped_ = p->dropped_;
    total_ = p->total_;
    playing_ = p->playing_;
    position_ = p->position_;
    latch_seen_ = p->latch_seen_;
    // The clock restarts as it does when a new key map changes the arpeggiator's mode or rate.
    if (b_.arp != p->b_.arp || std::abs(b_.arp_rate - p->b_.arp_rate) > 1e-9) clock_.running = false;
    // The other is left silent: dropped later, it owes nothing.
    p->counters_ = {};
    p->passed_ = {};
    p->owed_ = {};
    p->keys_ = {};
    p->queued_ = 0;
}

void Marlune::take(const KeyMap& b) noexcept {
    // Compared before b_ is overwritten. Held keys are untouched, so chords already sounding keep
    // the notes they were voiced with.
    const bool restart = b.arp != b_.arp || std::abs(b.arp_rate - b_.arp_rate) > 1e-9;
    b_ = b;
    if (restart) clock_.running = false;
}

// Clears the playing state, while total_ runs on. Notes are marked as owed before the counts go,
// as the counts are the only record of what sounds.
void Marlune::reset() noexcept {
    // The notes still sounding get their note-offs at the next call: an instrument behind this one would
    // otherwise hold them.
    for (std::size_t n = 0; n < 128; ++n) {
        if (counters_[n] > 0) owed_[n] = true;
    }
    keys_ = {};
    counters_ = {};
    passed_ = {};
    queued_ = 0;
    step_count_ = 0;
    seq_running_ = false;
    clock_ = {};
    previous_ = {};
    if (tap_) tap_->set_meter(12, 0.0f);
}

// A xorshift step: a state of 0 would stay 0, so random_ must start at something else. The top 24
// bits fit a float exactly, and the result is at least 0 and below 1.
float Marlune::random() noexcept {
    std::uint32_t x = random_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_ = x;
    return float(x >> 8) / 16777216.0f;
}

// Takes an absolute sample time and writes it as an offset from the start of the call; a time
// already past becomes 0. The list is never grown beyond its capacity, and false tells the caller
// the event was not written.
bool Marlune::emit(std::uint64_t time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2, bool capture) noexcept {
    if (!out_ || out_->size() >= out_->capacity()) {
        ++dropped_;
        return false;
    }
    const std::uint32_t offset = time > total_ ? std::uint32_t(time - total_) : 0;
    out_->push_back(dsp::MidiEvent::make(offset, status, d1, d2, 3));
    if (capture) {
        const std::uint8_t kind = status & 0xF0;
        const bool on = kind == 0x90 && d2 > 0;
        const std::uint64_t when = playing_ ? position_ + offset : time;
        // Packs the note into bits 0 to 6, the velocity into 7 to 13, on and playing into 14 and
        // 15, and a 47-bit time into 16 to 62. Bit 63 is set in each word, so none is zero.
        capture_->push(std::uint64_t(d1 & 127) | std::uint64_t(d2 & 127) << 7 | std::uint64_t(on) << 14 |
                       std::uint64_t(playing_) << 15 | (when & ((std::uint64_t(1) << 47) - 1)) << 16 |
                       std::uint64_t(1) << 63);
    }
    return true;
}

// The mark is cleared only once the note-off is written; otherwise it waits for a later try.
void Marlune::send_owed(std::uint64_t time) noexcept {
    for (std::uint8_t n = 0; n < 128; ++n) {
        if (owed_[n] && emit(time, 0x80, n, 0, true)) owed_[n] = false;
    }
}

bool Marlune::sound_on(std::uint8_t note, std::uint8_t velocity, std::uint64_t time) noexcept {
    note &= 127;
    // An owed note-off must go out first, or it would arrive later and cut the new note.
    if (owed_[note] && emit(time, 0x80, note, 0, true)) owed_[note] = false;
    // A note-on that finds no room never sounds, so it is not counted (its release then sends nothing). A note
    // sounding already is struck again by a note-off and a note-on: sent together or not at all, so that the
    // note keeps sounding for those that hold it rather than ending without its count going down.
    const bool again = counters_[note] > 0;
    const std::size_t room = out_ ? out_->capacity() - out_->size() : 0;
    if (owed_[note] || room < (again ? 2u : 1u)) {
        ++dropped_;
        return false;
    }
    if (again) emit(time, 0x80, note, 0, true);
    emit(time, 0x90, note, std::clamp<std::uint8_t>(velocity, 1, 127), true);
    // One more would wrap the count to 0 while the note is held. False keeps this strike out of
    // the caller's share, so its release does not lower the count either.
    if (counters_[note] == 255) return false;
    ++counters_[note];
    return true;
}

// Marks one strike per call, which matters when a chord holds a note twice: for 60 64 60 the first
// call with 60 sets bit 0 and the second sets bit 2. key_off ends only marked notes.
void Marlune::mark_counted(std::size_t key, std::uint8_t note) noexcept {
    if (key >= kKeySlots || !keys_[key].active) return;
    KeySlot& k = keys_[key];
    for (std::size_t i = 0; i < k.count; ++i) {
        if (k.notes[i] == note && !((k.counted >> i) & 1u)) {
            k.counted = std::uint16_t(k.counted | 1u << i);
            return;
        }
    }
}

// Sends a note-off only when the last share goes: with a count of 2, the first release just makes
// it 1. Subtracting the smaller number keeps the count from wrapping.
void Marlune::sound_off(std::uint8_t note, std::uint64_t time, std::uint8_t strikes) noexcept {
    note &= 127;
    if (counters_[note] == 0 || strikes == 0) return;
    counters_[note] = std::uint8_t(counters_[note] - std::min(strikes, counters_[note]));
    // The passed-through strikes are part of the count, so they may not exceed it.
    passed_[note] = std::min(passed_[note], counters_[note]);
    if (counters_[note] == 0) {
        // A note-off that does not fit in this call's list is sent first thing in the next one.
        if (!emit(time, 0x80, note, 0, true)) owed_[note] = true;
    }
}

// Without a chord, sounds one note, moved into the key where the settings ask for it; with one,
// voices it and then sounds, delays or leaves its notes to the arpeggiator. A key that is already
// active is first released by force, so its old notes are not lost.
void Marlune::key_on(std::size_t key, std::uint8_t velocity, std::uint64_t time, const voicing::Chord* chord,
                     std::uint8_t style, std::uint8_t slot) noexcept {
    if (key >= kKeySlots) return;
    if (keys_[key].active) key_off(key, time, true);
    const std::uint8_t played = std::clamp<std::uint8_t>(velocity, 1, 127);
    KeySlot& k = keys_[key];
    if (!chord) {
        int note = int(key & 127);
        if (b_.lock_only || b_.outside == 2) {
            auto in_key = [&](int n) { return n >= 0 && n <= 127 && ((b_.key_mask >> (n % 12)) & 1u); };
            if (!in_key(note)) {
                // Searches outwards and tries below first, so ties go down: 61 in C major becomes
                // 60.
                for (int d = 1; d <= 6; ++d) {
                    if (in_key(note - d)) {
                        note -= d;
                        break;
                    }
                    if (in_key(note + d)) {
                        note += d;
                        break;
                    }
                }
            }
        }
        note = std::clamp(note, 0, 127);
        k = {};
        k.active = true;
        k.notes[0] = std::uint8_t(note);
        k.count = 1;
        k.slot = kNoSlot;
        k.counted = sound_on(std::uint8_t(note), played, time) ? 1 : 0;
        return;
    }
    // Only chords whose keys were let go end here; those still held play on. The single-note path
    // has returned by now, so it does not end latched chords.
    if (b_.latch) release_latched(time);
    VoiceCfg cfg = b_.cfg;
    cfg.style = style;
    // The previous voicing is an input, so the same chord may be voiced differently depending on
    // what came before it.
    const voicing::Voiced v = voicing::voice(*chord, cfg, previous_);
    previous_ = v;
    const voicing::Notes all = v.all();
    ++chords_played_;
    if (slot != kNoSlot) last_slot_ = slot;
    k = {};
    k.active = true;
    k.slot = slot;
    k.count = all.count;
    std::copy_n(all.notes.begin(), all.count, k.notes.begin());
    k.arp = b_.arp != 0;
    // An arpeggiated key only stores its notes. Nothing is counted for it, which is why key_off
    // can return early.
    if (k.arp) {
        if (!clock_.running) {
            clock_.start = time;
            clock_.step = 0;
        }
        return;
    }
    const std::size_t n = all.count;
    const bool has_bass = v.bass != 0 && n > 0;
    const float sr = sample_rate_;
    const float strum = b_.strum_ms * sr / 1000.0f;
    bool up = b_.strum_dir == 0;
    if (b_.strum_dir == 2) {
        up = strum_up_next_;
        strum_up_next_ = !strum_up_next_;
    }
    // The bass is left out of the strum and starts with the key.
    const std::size_t first = has_bass ? 1 : 0;
    const std::size_t upper = n - first;
    const float base = b_.velocity != 0 ? float(b_.velocity) : float(played);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t note = all.notes[i];
        std::uint64_t offset = 0;
        if (i >= first && strum > 0.0f) {
            // strum is the gap between neighbouring notes in samples. At 10 ms and 48000 Hz it is
            // 480, so three upper notes strummed down start at 960, 480 and 0.
            const std::size_t j = up ? i - first : upper - 1 - (i - first);
            offset = std::uint64_t(std::llround(double(j) * double(strum)));
        }
        // Adds delay only, so no note comes before the key.
        if (b_.humanize_ms > 0.0f) offset += std::uint64_t(std::floor(sr * b_.humanize_ms * random() / 1000.0f));
        float vel = base;
        const float a = b_.accent;
        // At full accent, a velocity of 100 becomes 90 for the bass, 118 for the top note and 80
        // for those between.
        if (a > 0.0f) {
            if (has_bass && i == 0) {
                vel *= 1.0f - 0.1f * a;
            } else if (i == n - 1) {
                vel *= 1.0f + 0.18f * a;
            } else {
                vel *= 1.0f - 0.2f * a;
            }
        }
        if (b_.humanize_vel > 0.0f) vel += b_.humanize_vel * (2.0f * random() - 1.0f) * 20.0f;
        const auto velocity_out = std::uint8_t(std::clamp(std::lround(vel), 1L, 127L));
        // A delayed note stays unmarked in counted, since it has not sounded; key_off looks for it
        // in the queue instead.
        if (offset > 0) {
            if (queued_ < kQueue) {
                queue_[queued_++] = {time + offset, note, velocity_out, std::uint8_t(key), true};
            } else {
                ++dropped_;
            }
        } else if (sound_on(note, velocity_out, time)) {
            k.counted = std::uint16_t(k.counted | 1u << i);
        }
    }
}

// With latch on, an unforced release of a chord only marks the key. Plain single notes are exempt
// and end at once.
void Marlune::key_off(std::size_t key, std::uint64_t time, bool forced) noexcept {
    if (key >= kKeySlots || !keys_[key].active) return;
    KeySlot& k = keys_[key];
    if (b_.latch && !forced && (k.count > 1 || k.slot != kNoSlot || k.arp)) {
        k.released = true;
        return;
    }
    const KeySlot was = k;
    k = {};
    if (was.arp) return;
    for (std::size_t i = 0; i < was.count; ++i) {
        bool pending = false;
        for (std::size_t q = 0; q < queued_; ++q) {
            if (queue_[q].on && queue_[q].key == key && queue_[q].note == was.notes[i]) {
                // Taken out before it sounds, so it needs no note-off. The last entry fills the
                // gap, so the queue is not kept in time order.
                queue_[q] = queue_[--queued_];
                pending = true;
                break;
            }
        }
        // Only a note this key sounded is counted: another's share of the note stays.
        if (!pending && ((was.counted >> i) & 1u)) sound_off(was.notes[i], time);
    }
}

void Marlune::release_latched(std::uint64_t time) noexcept {
    for (std::size_t key = 0; key < kKeySlots; ++key) {
        if (keys_[key].active && keys_[key].released) key_off(key, time, true);
    }
}

// Empties the step list too, so a new sequence has to be sent step by step before it can start.
void Marlune::stop_seq(std::uint64_t time) noexcept {
    for (std::size_t i = 0; i < kSteps; ++i) key_off(kStepKey + i, time, true);
    step_count_ = 0;
    seq_running_ = false;
    tap_->set_meter(12, 0.0f);
}

// Ends each sounding note with one note-off, however many keys share it. The counts must be read
// before they are cleared.
void Marlune::all_notes_off(std::uint64_t time) noexcept {
    for (std::uint8_t n = 0; n < 128; ++n) {
        if (counters_[n] > 0 && !emit(time, 0x80, n, 0, true)) owed_[n] = true;
    }
    counters_ = {};
    passed_ = {};
    keys_ = {};
    queued_ = 0;
    clock_.running = false;
    seq_running_ = false;
    tap_->set_meter(12, 0.0f);
}

// Byte 0 selects the action. Cues take effect at the start of the call and use key slots from
// kCueKey upwards, apart from the MIDI keys.
void Marlune::handle_cue(const Cue& cue, const dsp::ProcessCtx& ctx) noexcept {
    const std::uint8_t* p = cue.bytes.data();
    switch (p[0]) {
        case 0: {
            const std::uint8_t slot = std::min<std::uint8_t>(p[1], 23);
            if (p[3] & 1) {
                key_on(kCueKey + slot, std::max<std::uint8_t>(p[2], 1), total_, &b_.chords[slot], b_.styles[slot], slot);
            } else {
                key_off(kCueKey + slot, total_, false);
            }
            break;
        }
        case 1: {
            // The chord fills bytes 2 to 29, which puts the on flag at byte 30.
            const voicing::Chord c = chord_from(p + 2);
            if (p[30] & 1) {
                key_on(kChordKey, std::max<std::uint8_t>(p[1], 1), total_, &c, b_.cfg.style, kNoSlot);
                tap_->set_meter(22, float(c.root_pc + 1));
            } else {
                key_off(kChordKey, total_, false);
            }
            break;
        }
        case 2: {
            // A step that arrives while a sequence runs stops it and empties the list, so this
            // step becomes the first of a new one.
            if (seq_running_) stop_seq(total_);
            if (step_count_ < kSteps) {
                steps_[step_count_++] = {chord_from(p + 12), read_f32(p + 4), read_f32(p + 8), p[1], false, false};
            } else {
                ++dropped_;
            }
            break;
        }
        case 3:
            // An empty list does not start. The tempo is taken once, at the start.
            seq_running_ = step_count_ > 0;
            seq_start_ = total_;
            seq_tempo_ = ctx.tempo;
            for (std::size_t i = 0; i < step_count_; ++i) steps_[i].started = steps_[i].ended = false;
            break;
        case 255:
            break;
        default:
            // Ends the sequence and the cue keys by force, so latch cannot hold them; keys played
            // over MIDI go on.
            stop_seq(total_);
            for (std::size_t key = kCueKey; key < kKeySlots; ++key) key_off(key, total_, true);
            break;
    }
}

// Routes one event in a fixed order: pass-through channel, all-off controllers, other messages,
// releases, then new notes.
void Marlune::handle_event(dsp::MidiEvent e, std::uint64_t t) noexcept {
    const std::uint8_t status = e.status();
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t key = e.data1() & 127;
    const bool on = kind == 0x90 && e.data2() > 0;
    // The sixteenth channel bypasses the chords, but its notes join the shared counts, so a chord
    // holding the same note keeps it sounding.
    if (is_note(status) && (status & 0x0F) == 15) {
        if (on) {
            if (sound_on(key, std::min<std::uint8_t>(e.data2(), 127), t)) ++passed_[key];
        } else {
            // However many times the key was struck here, its note-off ends it; what chords hold of the note
            // stays.
            const std::uint8_t strikes = passed_[key];
            passed_[key] = 0;
            sound_off(key, t, strikes);
        }
        return;
    }
    // Controllers 120 and 123 silence everything. The note-offs are written before the message is
    // passed on.
    if (kind == 0xB0 && (e.data1() == 120 || e.data1() == 123)) {
        all_notes_off(t);
        emit(t, status, e.data1(), e.data2(), true);
        return;
    }
    if (!is_note(status)) {
        if (out_->size() < out_->capacity()) {
            out_->push_back(e.with_offset(t > total_ ? std::uint32_t(t - total_) : 0));
        } else {
            ++dropped_;
        }
        return;
    }
    // Releases are handled before the mode is looked at, so a key struck before a change of layout
    // or mode still ends its notes.
    if (!on) {
        key_off(key, t, false);
        return;
    }
    if (b_.lock_only) {
        key_on(key, e.data2(), t, nullptr, 0, kNoSlot);
        return;
    }
    // A key outside the slots is silent when outside is 0 and plays a single note when it is 1 or
    // 2; key_on moves that note into the key for 2.
    if (const auto slot = slot_of(b_, key); slot && *slot < b_.count) {
        key_on(key, e.data2(), t, &b_.chords[*slot], b_.styles[*slot], *slot);
    } else if (b_.outside == 1 || b_.outside == 2) {
        key_on(key, e.data2(), t, nullptr, 0, kNoSlot);
    }
}

// Runs one block: debts first, then setting changes, cues and the merged events. Times are
// absolute, total_ plus the offset, so total_ may move only after the last event is written.
void Marlune::process_midi(std::uint32_t frames, const dsp::ProcessCtx& ctx, std::span<const dsp::MidiEvent> events,
                           std::uint8_t cut, dsp::MidiOut& out) noexcept {
    (void)cut;
#ifndef NDEBUG
    audio_thread_ = std::this_thread::get_id();
#endif
    out_ = &out;
    const std::size_t first_out = out.size();
    playing_ = ctx.playing;
    position_ = ctx.position;
    send_owed(total_);
    // Latch was on in the last call and is off now, so chords whose keys are already up would
    // otherwise have nothing left to end them.
    if (latch_seen_ && !b_.latch) release_latched(total_);
    latch_seen_ = b_.latch;
    // The transport started or stopped since the clock last ran, so the step count begins again
    // from here.
    if (clock_.running && clock_.played != playing_) {
        clock_.running = false;
        clock_.start = total_;
        clock_.step = 0;
    }

    Cue cue;
    while (cues_->pop(cue)) {
        // This kind ends the loop early; cues behind it wait in the ring for the next call.
        if (cue.bytes[0] == 255) break;
        handle_cue(cue, ctx);
    }

    // Offsets beyond the block are pulled back to its last frame.
    const std::uint32_t last = frames > 0 ? frames - 1 : 0;
    std::size_t a = 0, b = 0;
    while (a < ctx.events.size() || b < events.size()) {
        dsp::MidiEvent e;
        // Merges two lists already in order of offset; on a tie the host context's event goes
        // first.
        if (b >= events.size() || (a < ctx.events.size() && ctx.events[a].offset() <= events[b].offset())) {
            e = ctx.events[a++];
        } else {
            e = events[b++];
        }
        const std::uint64_t t = total_ + std::min(e.offset(), last);
        advance(t, ctx);
        handle_event(e, t);
    }
    advance(total_ + frames, ctx);

    // Stable by offset (mostly in order already).
    for (std::size_t i = first_out + 1; i < out.size(); ++i) {
        const dsp::MidiEvent x = out[i];
        std::size_t j = i;
        while (j > first_out && out[j - 1].offset() > x.offset()) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = x;
    }
    total_ += frames;
    write_meters();
    // emit refuses to write without a list, so nothing reaches this one after the call.
    out_ = nullptr;
}

// Packs 16 flags into each meter because a float holds whole numbers exactly only up to 24 bits.
// Note 60 is 16 * 3 + 12, so it sets bit 12 of meter 3, adding 4096.
void Marlune::write_meters() noexcept {
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 16; ++b) bits |= std::uint32_t(counters_[16 * i + b] > 0) << b;
        tap_->set_meter(i, float(bits));
    }
    std::uint32_t slots = 0;
    for (const KeySlot& k : keys_) {
        if (k.active && k.slot < kSlots) slots |= 1u << k.slot;
    }
    // The slots are split 12 and 12: slot 14 shows in meter 9 as bit 2.
    tap_->set_meter(8, float(slots & 0xFFF));
    tap_->set_meter(9, float(slots >> 12));
    tap_->set_meter(10, float(last_slot_ + 1));
    // The remainder keeps the number small enough for a float to show each step of one.
    tap_->set_meter(11, float(chords_played_ % 1000000));
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 16; ++b) bits |= std::uint32_t(keys_[16 * i + b].active) << b;
        tap_->set_meter(13 + i, float(bits));
    }
    tap_->set_meter(21, float(dropped_));
}

}  // namespace marlune::proc
