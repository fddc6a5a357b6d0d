/*
 * Plays slices of one recording from MIDI keys. set_state picks the recording and fills the slots;
 * if it is not in memory, a background loader reads it and leaves it in the shared cell, where
 * process picks it up. Until then slot bounds are kept as negative marks, which take_source turns
 * into frame positions before the recording goes live. process cuts each block into chunks and
 * each chunk at its events: handle changes the voices, render mixes them into left_ and right_,
 * and chain finishes the chunk. The key methods rely on route, which gives no route without a
 * recording.
 */
#include "dsp/pruv/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <system_error>
#include <thread>

#include "core/background.h"
#include "core/json_number.h"
#include "dsp/flush.h"
#include "dsp/records.h"

namespace dsp::pruv::engine {
namespace {

// Stutter periods in beats: off, 1/8, 1/16, 1/32, 1/8 triplet, 1/16 triplet.
constexpr double kStutterBeats[] = {0.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};

// Ends the process. It is for conditions the instrument cannot run without: a missing built-in
// effect, or a loader thread that does not start.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A recording the state names that cannot be read: the state keeps its path (saving again loses nothing, and a
// later load or activation reads the file once it is back), and the host's log says which file and why.
void report_unreadable(const std::shared_ptr<HostLog>& log, const std::string& path, const std::string& why) {
    if (!log) return;
    warn_unusable(*log, std::hash<std::string>{}("pruv source\n" + path),
                  {.what = "pruv: the recording", .name = path, .fails = "cannot be read", .why = why,
                   .then = "the cuts stay silent until it is back at that path"});
}

// A recording whose file goes on past what the instrument keeps: the host's log says which file, its length and
// what plays, once per instance and file.
void report_longer(const std::shared_ptr<HostLog>& log, const Source& source) {
    if (!log || !source.longer) return;
    const std::string then = "only its first " + core::number_text(kMostSeconds) + " s are read and play";
    warn_unusable(*log, std::hash<std::string>{}("pruv longer source\n" + source.path),
                  {.what = "pruv: the recording", .name = source.path, .fails = "is longer than a recording keeps",
                   .why = shorter_because(source), .then = then});
}

// Cuts that reach past the end of the recording play held to it: the log names each with what plays, once for
// each recording and set of cuts.
void report_past_end(const std::shared_ptr<HostLog>& log, const std::string& path, const std::vector<Slice>& slices,
                     const gravlok::Pcm& pcm) {
    // A rate of 0 would leave no length to compare the cuts with.
    if (!log || pcm.rate <= 0.0f) return;
    // set_state plays no more than kMaxSlices cuts, so later ones are not reported.
    const std::span<const Slice> played(slices.data(), std::min(slices.size(), kMaxSlices));
    const std::vector<std::string> past = past_the_end(played, double(pcm.frames) / double(pcm.rate));
    if (past.empty()) return;
    std::string why;
    for (const std::string& p : past) why.append(why.empty() ? "" : "; ").append(p);
    warn_unusable(*log, std::hash<std::string>{}("pruv past the end\n" + path + "\n" + why),
                  {.what = "pruv: the recording", .name = path, .fails = "is shorter than the saved state's cuts",
                   .why = why, .then = "the rest of the state is used"});
}

// Row i describes p_[i]; the constructor and set_params both depend on that order.
std::span<const ParamSpec> rows() { return records::pruv().params; }

// Index values are used rounded to the nearest whole number, halves away from zero.
long index_of(double v) noexcept { return std::isfinite(v) ? long(std::round(std::clamp(v, -1e6, 1e6))) : 0; }
bool flag(double v) noexcept { return v > 0.5; }

}  // namespace

Pruv::Pruv(EffectMaker make)
    : left_(kChunk, 0.0f), right_(kChunk, 0.0f), tap_(tap::FxTap::make(0, 2)),
      out_gain_(std::pow(10.0f, float(records::rows::kPruvParams[kLevel].def) / 20.0f)), out_target_(out_gain_) {
    // In the order of the Effect enum: configure_effects and chain use the same index for the
    // knobs, the map and the effect.
    static constexpr std::string_view kIds[] = {"ott", "compressor", "delay", "reverb"};
    for (std::size_t i = 0; i < fx_.size(); ++i) {
        fx_[i] = make ? make(kIds[i]) : nullptr;
        if (!fx_[i]) broken("built-in effect");
    }
    const std::span<const ParamSpec> r = rows();
    for (std::size_t i = 0; i < kRows; ++i) p_[i] = r[i].def;
    tap_->set_rates(rate_, 0.0f);
}

Pruv::~Pruv() = default;

// The effects need room for kChunk frames at most, since chain hands them no more than one chunk.
// They are prepared first and then given all their parameters by apply, which configure_all_ makes
// ignore unchanged knobs.
void Pruv::prepare(std::size_t max_frames, float sample_rate) {
    rate_ = sample_rate;
    tap_->set_rates(sample_rate, 0.0f);
    for (auto& fx : fx_) fx->prepare(std::min(max_frames, kChunk), sample_rate);
    configure_all_ = true;
    apply(p_);
}

void Pruv::set_params(const ParamMap& params) {
    const std::span<const ParamSpec> r = rows();
    std::array<double, kRows> values{};
    for (std::size_t i = 0; i < kRows; ++i) {
        const double v = row_value(params, r, r[i].name);
        // Not-a-number is tested first because std::clamp would pass it through.
        values[i] = std::isnan(v) ? r[i].def : std::clamp(v, r[i].min, r[i].max);
    }
    apply(values);
}

void Pruv::apply(const std::array<double, kRows>& values) noexcept {
    p_ = values;
    // The selection follows the slice parameter only when that parameter moves. A slot selected by
    // striking a pad thus survives changes to the other parameters.
    if (p_[kSlice] != last_slice_) {
        last_slice_ = p_[kSlice];
        // No upper bound here, as the number of slots can change later; route holds the selection
        // to the last slot when it uses it.
        selected_ = std::size_t(std::max(index_of(p_[kSlice]), 0L));
    }
    out_target_ = std::pow(10.0f, float(p_[kLevel]) / 20.0f);
    // Turns the output down as drive rises: 1 at drive 0, about 0.476 at 0.5.
    drive_makeup_ = float(1.0 / (2.2 * p_[kDrive] + 1.0));
    configure_effects();
}

// ---- Source hand-over -----------------------------------------------------------------------------------------

void Pruv::convert_pending(const gravlok::Pcm& pcm) noexcept {
    // Bounds past the recording's end are held to it (the log says so, off this thread).
    const double frames = double(pcm.frames);
    for (std::size_t i = 0; i < count_; ++i) {
        PlaySlot& s = slots_[i];
        if (!pending(s)) continue;
        // Undoes the mark -1 - seconds: a start of 2.5 s is stored as -3.5 and becomes 2.5 * 44100
        // = 110250 frames. The extra -1 keeps a time of 0 apart from frame 0.
        s.start = std::min((-1.0 - s.start) * double(pcm.rate), frames);
        s.end = std::min((-1.0 - s.end) * double(pcm.rate), frames);
    }
}

// The marks are converted before live_ is set, so voices do not meet a live recording with pending
// bounds. A null source changes nothing.
void Pruv::take_source(SourceRef source) noexcept {
    if (!source) return;
    convert_pending(source->pcm);
    live_ = std::move(source);
}

// A text that cannot be read gives an empty state, which also drops the recording; a text read in
// part keeps the rest and lists what was left out in state_error_.
void Pruv::set_state(const std::optional<std::string>& text) {
    std::string why;
    std::vector<std::string> held;
    const State state = text ? State::read(*text, &why, &held).value_or(State{}) : State{};
    state_error_.reset();
    if (!why.empty()) {
        state_error_ = why + ", so none of it is used and no recording plays";
    } else if (!held.empty()) {
        std::string notes;
        for (const std::string& h : held) notes += h + "; ";
        state_error_ = notes + "the rest of it is used";
    }
    {
        // Before any loader starts: the cuts it tells past the recording's end are the present state's.
        const std::lock_guard lock(cell_->mutex);
        cell_->slices = state.slices;
    }
    float rate = 0.0f;
    // When the state names the recording already chosen, live_ or a loader still reading it is
    // kept, and only the cuts are refreshed.
    if (!(state.source && path_ && *state.source == *path_)) {
        path_ = state.source;
        {
            const std::lock_guard lock(cell_->mutex);
            // The new generation makes a loader still at work discard its result, and clearing
            // `ready` under the same lock stops process from taking the previous recording.
            ++cell_->generation;
            cell_->ready.store(nullptr, std::memory_order_release);
        }
        live_.reset();
        if (path_) {
            // In order of cost: a recording already in memory is used at once, an offline render
            // reads the file here because it cannot play on without it, and otherwise a background
            // thread reads it.
            if (SourceRef found = find_source(*path_)) {
                report_longer(log_, *found);
                live_ = std::move(found);
            } else if (offline_) {
                if (auto loaded = load_source(*path_)) {
                    report_longer(log_, **loaded);
                    live_ = std::move(*loaded);
                } else {
                    report_unreadable(log_, *path_, loaded.error());
                }
            } else {
                tap_->set_meter(kMeterLoading, 1.0f);
                std::uint64_t generation = 0;
                {
                    const std::lock_guard lock(cell_->mutex);
                    generation = cell_->generation;
                }
                try {
                    // The loader captures copies and not `this`, so it touches nothing of the
                    // instance except through the shared cell, the meters and the log.
                    core::background::start([path = *path_, cell = cell_, meters = tap_, log = log_, generation] {
                        auto loaded = load_source(path);
                        if (loaded) {
                            std::optional<std::vector<Slice>> cuts;  // the present state's, told past the end
                            // Kept for the reports below, since the loaded reference is moved into
                            // the cell.
                            const SourceRef made = *loaded;
                            {
                                const std::lock_guard lock(cell->mutex);
                                if (cell->generation == generation) {
                                    // The cell keeps its own reference behind a unique_ptr: the
                                    // address stored in `ready` stays valid when the vector grows,
                                    // and the audio thread's copy is not the last one.
                                    cell->made.push_back(std::make_unique<const SourceRef>(std::move(*loaded)));
                                    // The release store pairs with the acquire load in process,
                                    // which therefore sees the finished recording.
                                    cell->ready.store(cell->made.back().get(), std::memory_order_release);
                                    cuts = cell->slices;
                                }
                            }
                            // Reports are made after the lock is dropped, and only for a result
                            // that was still wanted.
                            if (cuts) {
                                report_longer(log, *made);
                                report_past_end(log, path, *cuts, made->pcm);
                            }
                        } else {
                            bool wanted = false;  // a later state may have named another recording meanwhile
                            {
                                const std::lock_guard lock(cell->mutex);
                                wanted = cell->generation == generation;
                            }
                            if (wanted) report_unreadable(log, path, loaded.error());
                        }
                        meters->set_meter(kMeterLoading, 0.0f);
                    });
                } catch (const std::system_error&) {
                    broken("failed to spawn thread");
                }
            }
        }
    }
    // A recording already here is told of cuts past its end now; a loader, when it has read the recording.
    const SourceRef* known = live_ ? &live_ : cell_->ready.load(std::memory_order_acquire);
    if (known && *known && path_) report_past_end(log_, *path_, state.slices, (*known)->pcm);
    // Taken from live_ alone: a recording that waits in the cell is not live yet, so the slots
    // below get marks, and process converts them when it takes it.
    if (live_) rate = live_->pcm.rate;
    const double frames = live_ ? double(live_->pcm.frames) : 0.0;

    count_ = std::min(state.slices.size(), kMaxSlices);
    for (std::size_t i = 0; i < count_; ++i) {
        const Slice& c = state.slices[i];
        // Times below 0 would read as pending marks: the state reader keeps them at 0 or more.
        const double s = std::max(c.s, 0.0), e = std::max(c.e, 0.0);
        // A voice already playing this slot reads the new values at its next render.
        PlaySlot& p = slots_[i];
        p.pitch = c.pitch;
        p.gain = std::pow(10.0f, c.gain_db / 20.0f);
        p.tune = c.tune;
        p.rev = c.rev;
        // Frame positions when the rate is known, held to the recording's end; otherwise a mark,
        // so 1.25 s is stored as -2.25.
        p.start = rate > 0.0f ? std::min(s * double(rate), frames) : -1.0 - s;
        p.end = rate > 0.0f ? std::min(e * double(rate), frames) : -1.0 - e;
    }
    tap_->set_meter(kMeterSlots, float(count_));
}

// Going offline reads a recording that is still missing right here, even if a loader is at work on
// it. Once live_ is set, process no longer looks at the cell, so the loader's result does not
// replace it.
void Pruv::set_offline(bool offline) {
    offline_ = offline;
    if (!offline || live_ || !path_) return;
    if (auto loaded = load_source(*path_)) {
        report_longer(log_, **loaded);
        std::vector<Slice> cuts;
        {
            const std::lock_guard lock(cell_->mutex);
            cuts = cell_->slices;
        }
        report_past_end(log_, *path_, cuts, (*loaded)->pcm);
        take_source(std::move(*loaded));
    } else {
        report_unreadable(log_, *path_, loaded.error());
    }
}

// ---- Keys -----------------------------------------------------------------------------------------------------

std::optional<Route> Pruv::route(int key) const noexcept {
    // The callers depend on this: ratio_of dereferences live_, and count_ - 1 below needs at least
    // one slot.
    if (count_ == 0 || !live_) return std::nullopt;
    Route r;
    const long keymap = index_of(p_[kKeymap]);
    bool melodic = false;
    // Pads start at key 36: key 38 plays slot 2, and a key past the last slot has no pad.
    auto pad_slot = [&](int k) -> bool {
        if (k < 36 || std::size_t(k - 36) >= count_) return false;
        r.slot = std::size_t(k - 36);
        return true;
    };
    // Keymap 1 has pads only and 2 is melodic only. Any other value splits the keyboard: keys from
    // the split point up are melodic and those below are pads.
    if (keymap == 1) {
        if (!pad_slot(key)) return std::nullopt;
    } else if (keymap == 2) {
        melodic = true;
    } else {
        const long split = std::min(index_of(p_[kSplit]), 255L);
        if (key >= split) {
            melodic = true;
        } else if (!pad_slot(key)) {
            return std::nullopt;
        }
    }
    const bool lock = flag(p_[kPitchLock]);
    if (melodic) {
        // The selection may lie beyond the slots of a shorter state, in which case the last slot
        // plays.
        r.slot = std::min(selected_, count_ - 1);
        const PlaySlot& s = slots_[r.slot];
        // With pitch lock, a slot with a known pitch is tuned from that pitch: key 64 on a slot of
        // pitch 60.3 is 3.7 semitones up. Otherwise the root parameter is the key that plays it
        // unshifted.
        const double base = lock && s.pitch ? double(*s.pitch) : p_[kRoot];
        r.offset = float(double(key) - base);
        r.pad = false;
    } else {
        const PlaySlot& s = slots_[r.slot];
        // Pitch lock pulls a pad to the nearest whole semitone: a pitch of 60.3 gives an offset of
        // -0.3.
        r.offset = lock && s.pitch ? std::round(*s.pitch) - *s.pitch : 0.0f;
        r.pad = true;
    }
    r.offset += float(p_[kTranspose]) + slots_[r.slot].tune;
    return r;
}

// Recording frames per output sample, which also makes up for differing rates: an octave up from
// 44100 Hz at a host rate of 48000 Hz is 2 * 0.91875 = 1.8375.
double Pruv::ratio_of(const Route& r) const noexcept {
    return std::exp2(double(r.offset) / 12.0) * double(live_->pcm.rate) / double(rate_);
}

// The global switch and the slot's own flag cancel out: a reversed slot plays forwards when both
// are set.
bool Pruv::reversed(const PlaySlot& s) const noexcept { return flag(p_[kReverse]) != s.rev; }

// The end is exclusive, so a reversed slice starts one frame before it.
double Pruv::start_point(const PlaySlot& s) const noexcept { return reversed(s) ? s.end - 1.0 : s.start; }

double Pruv::stutter_period(double tempo) const noexcept {
    const long i = std::clamp(index_of(p_[kStutter]), 0L, 5L);
    if (i == 0) return 0.0;
    // The floor of 20 bpm keeps the division away from zero. At 120 bpm and 48 kHz the first
    // stutter setting lasts 0.5 * 60 / 120 * 48000 = 12000 samples.
    const double t = std::isfinite(tempo) ? std::max(tempo, 20.0) : 120.0;
    return kStutterBeats[i] * 60.0 / t * double(rate_);
}

// In mono mode the sounding voice is handed to the new key and the method returns early.
// Otherwise, or when no voice is on, it picks a free voice or steals one and starts it from
// scratch.
void Pruv::note_on(std::uint8_t key, std::uint8_t velocity, double tempo) noexcept {
    const std::optional<Route> r = route(key);
    if (!r) return;
    // With the split keyboard, striking a pad also chooses the slot that the melodic keys play.
    if (index_of(p_[kKeymap]) == 0 && r->pad) selected_ = r->slot;
    const double ratio = ratio_of(*r);
    const double period = stutter_period(tempo);
    const double v = p_[kVelocity];
    const double x = double(velocity) / 127.0;
    const PlaySlot& slot = slots_[r->slot];
    // The velocity parameter blends from no effect to the full curve: at 0.5, a velocity of 64
    // gives 0.5 + 0.5 * 0.358, about 0.68.
    const float gain = float(double(slot.gain) * (1.0 - v + v * std::pow(x, 1.5)));
    ++notes_;
    const double start = start_point(slot);
    const bool glide = p_[kGlide] > 0.5;

    if (flag(p_[kMono])) {
        // A key struck again moves to the top of the held keys: kept once, its one note-off ends it.
        const auto end = held_.begin() + std::ptrdiff_t(held_count_);
        if (const auto it = std::find(held_.begin(), end, key); it != end) {
            std::copy(it + 1, end, it);
            --held_count_;
        }
        // When the list is full the key still sounds, but a later note-off cannot fall back to it.
        if (held_count_ < held_.size()) held_[held_count_++] = key;
        for (Voice& voice : voices_) {
            // A voice that is releasing or fading out is on its way to silence and is not taken
            // over.
            if (voice.state != VoiceState::on || voice.fade != 1.0f) continue;
            voice.key = key;
            voice.target = ratio;
            if (!glide) voice.ratio = ratio;
            voice.held = true;
            voice.pad = r->pad;
            voice.gain = gain;
            voice.serial = notes_;
            // A melodic key on the same slot keeps the playing position and the envelope, so the
            // line runs on; a pad or another slot restarts at its own start point.
            if (voice.slot != r->slot || r->pad) {
                voice.slot = r->slot;
                voice.position = start;
                voice.stutter = period;
            }
            tap_->set_meter(kMeterLastSlot, float(r->slot));
            return;
        }
    } else {
        // Striking a sounding key again fades the old voice instead of cutting it. Any fade below
        // 1 starts the countdown in render, and the minimum leaves a voice that is further along
        // where it is.
        for (Voice& voice : voices_)
            if (voice.state != VoiceState::idle && voice.key == key) voice.fade = std::min(voice.fade, 0.999f);
    }

    Voice* chosen = nullptr;
    for (Voice& voice : voices_) {
        if (voice.state == VoiceState::idle) {
            chosen = &voice;
            break;
        }
    }
    // With no idle voice, a releasing one is stolen before one that is on, and among equals the
    // one with the lowest serial, which is the oldest.
    if (!chosen) {
        for (Voice& voice : voices_) {
            if (!chosen) {
                chosen = &voice;
                continue;
            }
            const bool a_on = voice.state == VoiceState::on, b_on = chosen->state == VoiceState::on;
            if (a_on < b_on || (a_on == b_on && voice.serial < chosen->serial)) chosen = &voice;
        }
    }
    double from = ratio;
    // The glide starts from the ratio of the newest sounding voice. It is read before the chosen
    // voice is overwritten, as the two may be the same.
    if (glide) {
        const Voice* newest = nullptr;
        for (const Voice& voice : voices_)
            if (voice.state != VoiceState::idle && (!newest || voice.serial >= newest->serial)) newest = &voice;
        if (newest) from = newest->ratio;
    }
    // Spreads the keys over the stereo field in a repeatable way, odd keys to the right and even
    // ones to the left. At full width, key 61 gives 5 / 6 * 0.7 + 0.3 = 0.88 and key 60 gives
    // -0.77.
    const double s = (key % 2 == 1) ? 1.0 : -1.0;
    const double p = std::clamp(s * p_[kWidth] * (double(key % 7) / 6.0 * 0.7 + 0.3), -1.0, 1.0);
    const double angle = (p + 1.0) * std::numbers::pi / 4.0;

    Voice& voice = *chosen;
    voice.slot = r->slot;
    voice.position = start;
    voice.ratio = from;
    voice.target = ratio;
    // Equal-power panning scaled by the square root of 2, so that a centred voice has a gain of 1
    // on both sides.
    voice.left_gain = float(std::cos(angle) * std::numbers::sqrt2);
    voice.right_gain = float(std::sin(angle) * std::numbers::sqrt2);
    voice.serial = notes_;
    voice.stutter = period;
    voice.envelope = 0.0f;
    voice.gain = gain;
    voice.fade = 1.0f;
    voice.key = key;
    voice.state = VoiceState::on;
    voice.held = true;
    voice.pad = r->pad;
    tap_->set_meter(kMeterLastSlot, float(r->slot));
}

// In mono mode, releasing the sounding key passes its voice to the newest key still held, without
// a new attack or start point. Releasing a key that is held but not sounding only takes it off the
// list.
void Pruv::note_off(std::uint8_t key) noexcept {
    if (flag(p_[kMono])) {
        const auto end = held_.begin() + std::ptrdiff_t(held_count_);
        const auto it = std::find(held_.begin(), end, key);
        if (it != end) {
            std::copy(it + 1, end, it);
            --held_count_;
        }
        if (held_count_ > 0) {
            for (Voice& voice : voices_) {
                if (voice.state != VoiceState::on || voice.key != key) continue;
                const std::uint8_t newest = held_[held_count_ - 1];
                const std::optional<Route> r = route(newest);
                // The newest key may have no route any more, for example after a change of keymap;
                // the voice then ends as in the usual case below.
                if (!r) break;
                voice.key = newest;
                voice.target = ratio_of(*r);
                if (p_[kGlide] <= 0.5) voice.ratio = voice.target;
                voice.slot = r->slot;
                return;
            }
        }
    }
    const bool oneshot = index_of(p_[kPlay]) == 1;
    for (Voice& voice : voices_) {
        if (voice.state != VoiceState::on || voice.key != key) continue;
        // A one-shot voice stays on and plays to the end of its slice. Clearing `held` still
        // matters there, because it also stops the stutter.
        voice.held = false;
        if (!oneshot) voice.state = VoiceState::releasing;
    }
}

void Pruv::handle(MidiEvent event, double tempo) noexcept {
    // Dropping the low four bits ignores the channel, so every channel plays the same instrument.
    const std::uint8_t kind = event.status() & 0xf0;
    // A note-on with velocity 0 counts as a note-off, as MIDI defines it, and falls to the next
    // branch.
    if (kind == 0x90 && event.data2() > 0) {
        note_on(event.data1() & 0x7f, event.data2() & 0x7f, tempo);
    } else if (kind == 0x80 || kind == 0x90) {
        // Controller 120 below silences voices with the short fade, while 123 puts them into
        // release, one-shots included, and forgets the held keys.
        note_off(event.data1() & 0x7f);
    } else if (kind == 0xb0 && event.data1() == 120) {
        for (Voice& voice : voices_)
            if (voice.state != VoiceState::idle) voice.fade = std::min(voice.fade, 0.999f);
    } else if (kind == 0xb0 && event.data1() == 123) {
        for (Voice& voice : voices_) {
            if (voice.state == VoiceState::idle) continue;
            voice.state = VoiceState::releasing;
            voice.held = false;
        }
        held_count_ = 0;
    }
}

// ---- Voices ---------------------------------------------------------------------------------------------------

void Pruv::stop(Voice& v, std::size_t slot, float peak) noexcept {
    v.state = VoiceState::idle;
    v.held = false;
    // The meter is raised here and not lowered, so a quiet voice does not hide a louder one on the
    // same slot.
    if (slot < kLevelMeters && peak > tap_->meter(kMeterSlotLevels + slot)) tap_->set_meter(kMeterSlotLevels + slot, peak);
}

// Adds every sounding voice to left_ and right_ over [from, to), so process must clear the chunk
// first. Parameters are read once per call and hold for the whole span.
void Pruv::render(std::size_t from, std::size_t to, double tempo) noexcept {
    if (!live_ || count_ == 0 || to <= from) return;
    const gravlok::Pcm& pcm = live_->pcm;
    const double rate = rate_;
    // Per-sample factor that falls to about 0.001 over the release time. Voices stop at 0.0001, so
    // a full envelope with a release of 200 ms lasts about 267 ms.
    const double release = std::exp(-6.9 / std::max(p_[kRelease] * 0.001 * rate, 1.0));
    const float attack = float(1.0 / std::max(p_[kAttack] * 0.001 * rate, 1.0));
    const float fade_step = float(1.0 / (0.004 * rate));
    // Ramps at the slice borders against clicks, in output samples: at 48 kHz, 72 going in and 192
    // going out.
    const double edge_in = 0.0015 * rate, edge_out = 0.004 * rate;
    const double period = stutter_period(tempo);
    const bool loop = index_of(p_[kPlay]) == 2;
    const bool glide = p_[kGlide] > 0.5;
    // The time constant is a quarter of the glide time, which leaves about 2 % of the distance
    // when that time is over.
    const double g = glide ? std::exp(-1.0 / (p_[kGlide] * 0.001 * rate * 0.25)) : 0.0;

    for (Voice& v : voices_) {
        if (v.state == VoiceState::idle) continue;
        // A new state may have fewer slots than when the voice started.
        const std::size_t si = std::min(v.slot, count_ - 1);
        const PlaySlot& slot = slots_[si];
        // Without frame positions there is nothing to read; the voice waits with its envelope and
        // position untouched.
        if (pending(slot)) continue;
        const bool rev = reversed(slot);
        const double restart = rev ? slot.end - 1.0 : slot.start;
        float peak = 0.0f;
        bool stopped = false;
        for (std::size_t i = from; i < to; ++i) {
            if (v.state == VoiceState::releasing) {
                v.envelope = float(double(v.envelope) * release);
                if (v.envelope < 1e-4f) {
                    stopped = true;
                    break;
                }
            } else {
                v.envelope = std::min(v.envelope + attack, 1.0f);
            }
            if (v.fade < 1.0f) {
                v.fade -= fade_step;
                if (v.fade <= 0.0f) {
                    stopped = true;
                    break;
                }
            }
            // Output samples left in the slice: 4800 frames at a ratio of 2 last 2400 samples.
            const double remaining = (rev ? v.position - slot.start : slot.end - v.position) / v.ratio;
            if (remaining <= 0.0) {
                // The jump back costs one silent sample, on which the envelope and the fade have
                // already advanced. Once the key is up, the voice ends at the border instead.
                if (loop && v.held) {
                    v.position = restart;
                    continue;
                }
                stopped = true;
                break;
            }
            const double elapsed = rev ? slot.end - 1.0 - v.position : v.position - slot.start;
            // The nearer border decides the ramp. The clamp also covers a voice that lies before
            // its start after the slice bounds were changed.
            double edge = std::clamp(std::min(elapsed / v.ratio / edge_in, remaining / edge_out), 0.0, 1.0);
            if (period > 0.0 && v.held) {
                v.stutter -= 1.0;
                // Fades out over the last part of the period, so the jump back happens in silence;
                // after it, the ramp at the slice start fades the sound in again.
                if (v.stutter < edge_out) edge *= std::max(v.stutter / edge_out, 0.0);
                if (v.stutter <= 0.0) {
                    // Adding the period keeps the fraction of a sample, so repeats do not drift
                    // from the tempo.
                    v.stutter += period;
                    v.position = restart;
                }
            }
            const float l = pcm.read(0, v.position);
            const float r = pcm.read(1, v.position);
            const float amp = v.envelope * float(edge) * v.gain * slot.gain * std::min(v.fade, 1.0f);
            left_[i] += amp * l * v.left_gain;
            right_[i] += amp * r * v.right_gain;
            // Taken before panning, so the slot meter does not depend on the key's place in the
            // stereo field.
            peak = std::max(peak, amp * std::max(std::abs(l), std::abs(r)));
            v.position += rev ? -v.ratio : v.ratio;
            // Without glide the ratio lands on its target at once; with it, the distance shrinks
            // by the factor g per sample.
            v.ratio = glide ? v.target + g * (v.ratio - v.target) : v.target;
        }
        if (stopped) {
            stop(v, si, peak);
        } else if (si < kLevelMeters && peak > tap_->meter(kMeterSlotLevels + si)) {
            tap_->set_meter(kMeterSlotLevels + si, peak);
        }
    }
}

// An event takes effect on its own sample, because the voices are rendered up to it before handle
// changes them.
void Pruv::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    // Stays in force until the method returns, covering the decaying tails of the voices, the
    // filter and the effects.
    const FlushToZero ftz;
    if (!live_) {
        if (const SourceRef* ready = cell_->ready.load(std::memory_order_acquire)) {
            // The reference stays in the cell; copying it only counts up.
            SourceRef source = *ready;
            take_source(std::move(source));
        }
    }
    tap_->set_meter(kMeterLoaded, live_ ? 1.0f : 0.0f);
    tap_->set_meter(kMeterSelected, float(selected_));
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;

    std::size_t next_event = 0;
    for (std::size_t c0 = 0; c0 < n; c0 += kChunk) {
        const std::size_t len = std::min(kChunk, n - c0);
        const bool last = c0 + len >= n;
        std::fill_n(left_.begin(), len, 0.0f);
        std::fill_n(right_.begin(), len, 0.0f);
        std::size_t pos = 0;
        while (next_event < ctx.events.size()) {
            const MidiEvent e = ctx.events[next_event];
            const std::size_t at = std::min<std::size_t>(e.offset(), n);
            // Events at or past the block's end are held to n and handled in the last chunk, so
            // none is lost.
            if (at >= c0 + len && !last) break;
            // An event that comes out of order, before the place already rendered, takes effect
            // there: the clamp and the test below keep rendering from going back.
            const std::size_t local = std::clamp(at, c0, c0 + len) - c0;
            if (local > pos) {
                render(pos, local, ctx.tempo);
                pos = local;
            }
            handle(e, ctx.tempo);
            ++next_event;
        }
        render(pos, len, ctx.tempo);
        // Runs even when no voice sounds, so that delay and reverb tails ring out.
        chain(left.data() + c0, right.data() + c0, len, ctx.position + c0, ctx);
    }

    std::size_t active = 0;
    const Voice* newest = nullptr;
    for (const Voice& v : voices_) {
        if (v.state == VoiceState::idle) continue;
        ++active;
        if (!newest || v.serial >= newest->serial) newest = &v;
    }
    tap_->set_meter(kMeterVoices, float(active));
    if (out_peak_ > tap_->meter(kMeterPeak)) tap_->set_meter(kMeterPeak, out_peak_);
    // Seconds into the recording for the newest voice, or -1 when nothing plays.
    tap_->set_meter(kMeterPlayhead,
                    newest && live_ && live_->pcm.rate > 0.0f ? float(newest->position / double(live_->pcm.rate)) : -1.0f);
    out_peak_ = 0.0f;
}

// Silences the voices at once and clears the filter and effect states, while the recording, the
// slots and the parameters stay, so playing can go on without a new set_state.
void Pruv::reset() noexcept {
    for (Voice& v : voices_) {
        v.state = VoiceState::idle;
        v.held = false;
    }
    held_count_ = 0;
    s1_[0] = s1_[1] = s2_[0] = s2_[1] = 0.0f;
    for (auto& fx : fx_) fx->reset();
}

}  // namespace dsp::pruv::engine
