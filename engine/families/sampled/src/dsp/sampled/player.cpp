/*
 * Turns MIDI events into stereo sound from a loaded instrument. On the control side, set_state
 * resolves a text to a directory and request asks the loader for it, leaving the result in the
 * slot; process picks it up at the next block start. A block is cut into chunks and each chunk at
 * its events: render plays the voices up to an event, handle passes the event to a profile that
 * starts or releases voices, and finish_chunk applies tone and level. inst_ and old_ are plain
 * pointers, so the slot's announcements have to change together with them.
 */
#include "dsp/sampled/player.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "core/utf8.h"
#include "dsp/flush.h"
#include "dsp/records.h"
#include "dsp/sampled/library.h"
#include "dsp/sampled/state.h"
#include "dsp/tap/fx_tap.h"

namespace dsp::sampled::player {
namespace {

// Indices into params_. The order has to match the record's rows, because set_params stores the
// value named by row i in params_[i].
enum Param : std::size_t {
    kLevelDb = 0,
    kTone,
    kReleaseMs,
    kLegato,
    kSlideMs,
    kReleaseNoise,
    kFretNoise,
    kHumanize,
    kVelCurve,
    kStringLock,
    kChanStrings,
    kBlend,
};

std::span<const ParamSpec> rows() { return records::sampled().params; }

constexpr float kHandOverMs = 12.0f;
// Longest time an offline caller is blocked for one load; after it the slot is used as it stands.
constexpr auto kOfflineWait = std::chrono::seconds(60);

}  // namespace

Sampler::Sampler() : slot_(std::make_shared<load::Slot>()), tap_(tap::FxTap::make(1, 128)) {
    tap_->set_rates(48000.0f, 0.0f);
    // kBlend, the last enumerator, is 11, so params_ has one cell for each; a new parameter needs
    // both changed.
    static_assert(kParams == 12);
    set_params(default_params(records::sampled()));
}

// Level, tone and blend are left out of the settings because finish_chunk moves them gradually
// towards params_.
void Sampler::rebuild_settings() noexcept {
    settings_.release_ms = params_[kReleaseMs];
    settings_.slide_ms = params_[kSlideMs];
    settings_.release_noise = params_[kReleaseNoise];
    settings_.fret_noise = params_[kFretNoise];
    settings_.humanize = params_[kHumanize];
    settings_.vel_curve = params_[kVelCurve];
    // Rounds to the nearest whole number, 2.6 to 3, and clamps before the narrowing cast so that a
    // negative value cannot wrap.
    settings_.string_lock = std::uint8_t(std::clamp(std::lround(params_[kStringLock]), 0L, 8L));
    settings_.legato = params_[kLegato] > 0.5f;
    settings_.chan_strings = params_[kChanStrings] > 0.5f;
    // Before the first block with frames there is nothing to glide from, so the values apply at
    // once: -6 dB gives a gain of about 0.501 from the first sample.
    if (!started_) {
        gain_ = std::pow(10.0f, params_[kLevelDb] / 20.0f);
        tone_ = params_[kTone];
        blend_ = params_[kBlend];
    }
}

// A parameter missing from the map keeps its present value; the others are clamped to their row's
// range.
void Sampler::set_params(const ParamMap& params) {
    const auto r = rows();
    for (std::size_t i = 0; i < kParams && i < r.size(); ++i) {
        const auto it = params.find(r[i].name);
        if (it != params.end()) params_[i] = float(std::clamp(it->second, r[i].min, r[i].max));
    }
    rebuild_settings();
}

// An index outside the table returns false and changes nothing.
bool Sampler::set_param_real(std::size_t index, double value) noexcept {
    const auto r = rows();
    if (index >= kParams || index >= r.size()) return false;
    params_[index] = float(std::clamp(value, r[index].min, r[index].max));
    rebuild_settings();
    return true;
}

void Sampler::prepare(std::size_t, float sample_rate) {
    // Compared before rate_ is overwritten. The rate is part of the load spec, so a move from
    // 44100 to 48000 asks for the instrument again, while a difference of up to half a hertz does
    // not.
    const bool moved = std::abs(double(sample_rate) - double(rate_)) > 0.5;
    rate_ = sample_rate;
    voices_.rate = sample_rate;
    tap_->set_rates(sample_rate, 0.0f);
    if (moved && spec_) request();
    slot_->sweep();
}

void Sampler::set_state(const std::optional<std::string>& text) {
    // Skips the work only while a spec exists: the same text is looked up again if its instrument
    // was not found last time, as it may have been installed since.
    if (state_applied_ && text == state_text_ && spec_) return;
    state_applied_ = true;
    state_text_ = text;
    std::string why;
    const state::State s = state::State::parse(text, &why);
    state_error_.reset();
    if (!why.empty()) state_error_ = why + ", so none of it is used and every note stays silent";
    // 0 stands for no wanted name, which resolve_art answers with the first main articulation.
    art_hash_ = s.articulation ? name_hash(*s.articulation) : 0;
    // Needed here because a text that changes only the articulation causes no new load, so
    // take_instrument would not run it.
    resolve_art();
    const auto dir = resolve_dir(s);
    if (!dir) {
        spec_.reset();
        request();
        // A state that did not read is told by the runtime, from state_error: one line, not two.
        if (slot_->log && !state_error_) report_nothing_to_play(s);
    } else {
        // An error from the parse is kept; the articulation is checked only when there is none.
        if (s.articulation && !state_error_) state_error_ = unknown_articulation(*dir, *s.articulation);
        // The same directory is not requested again unless nothing is wanted at present.
        if (!spec_ || spec_->dir != *dir || slot_->want.load() == 0) {
            spec_ = load::LoadSpec{*dir, rate_};
            request();
        }
    }
    slot_->sweep();
}

// The articulation a state names that the instrument at dir does not have (matched as resolve_art matches it,
// by id or name in any letter case, among the sustained and one-shot ones): what the log says, with the one
// that plays instead. None when it has it, or when its document does not read (the load tells that).
std::optional<std::string> Sampler::unknown_articulation(const std::filesystem::path& dir, const std::string& wanted) {
    const auto manifest = format::Manifest::read(dir);
    if (!manifest) return std::nullopt;
    const std::uint64_t hash = name_hash(wanted);
    const format::Articulation* first = nullptr;
    for (const format::Articulation& a : manifest->articulations) {
        if (a.kind != "sustain" && a.kind != "oneshot") continue;
        // An articulation without a name is matched by its id alone.
        if (name_hash(a.id) == hash || name_hash(a.name.empty() ? a.id : a.name) == hash) return std::nullopt;
        if (!first) first = &a;
    }
    return fmt::format("\"articulation\": the instrument has no articulation {}, so {} plays; the rest of it is used",
                       core::shown_text(wanted), first ? core::shown_text(first->id) : std::string("none"));
}

// No instrument to play: the host's log says what is missing and where it was looked for, once for what it
// reports.
void Sampler::report_nothing_to_play(const state::State& s) {
    // The id takes precedence over the instrument name when the state has both.
    if (s.id || (s.instrument && !s.instrument->empty())) {
        const std::string named = s.id ? *s.id : *s.instrument;
        warn_unusable(*slot_->log, std::hash<std::string>{}("sampled instrument\n" + named),
                      {.what = "sampled: the instrument", .name = named, .fails = "that the state names is not installed",
                       .why = not_found_reason(s),
                       .then = "its notes stay silent, and the state keeps the instrument for when it is back"});
        return;
    }
    const std::filesystem::path root = format::instruments_root();
    // A reason means the folder has nothing to play; no reason means it does, and the state just
    // names none of it.
    if (const std::optional<std::string> why = nothing_to_play(root)) {
        warn_unusable(*slot_->log, std::hash<std::string>{}("sampled none\n" + root.native()),
                      {.what = "sampled: the instruments folder", .name = root.native(),
                       .fails = "has no instrument to play", .why = *why,
                       .then = "the state names none, so every note stays silent"});
    } else {
        // The | 1 keeps the key from being 0.
        slot_->log->warn_once(std::hash<std::string>{}("sampled unnamed\n" + root.native()) | 1,
                              "korvane: sampled: the state names no instrument (the instruments folder " +
                                  core::lossy_utf8(root.native()) +
                                  " holds some: a new instance starts with the first of them, or name one by its id in the state's "
                                  "\"id\"); every note stays silent");
    }
}

void Sampler::request() {
    if (!spec_) {
        // With want at 0 and the slot empty, the next block fades the sounding voices and the load
        // meter shows 0.
        slot_->want.store(0);
        slot_->store(nullptr);
        return;
    }
    spec_->rate = rate_;
    const std::uint64_t key = spec_->key();
    // Set before the loader is asked; process then reports 0.5 until it plays the instrument with
    // this key.
    slot_->want.store(key);
    const load::Status st = load::request(*spec_, slot_);
    // A load that is neither ready nor failed leaves the slot alone, so the current instrument
    // plays on meanwhile. A failed one empties it.
    if (st.kind == load::Status::Kind::ready) {
        slot_->store(st.inst);
    } else if (st.kind == load::Status::Kind::failed) {
        slot_->store(nullptr);
    }
    slot_->report(key, st.report);  // an answer from the cache; a load in progress reports when it ends
    if (offline_) wait_loaded(kOfflineWait);
}

bool Sampler::wait_loaded(std::chrono::nanoseconds timeout) {
    const std::uint64_t key = slot_->want.load();
    if (key == 0) return true;
    const load::Status st = load::wait(key, timeout);
    if (st.kind != load::Status::Kind::ready) return false;
    // The wanted key may have changed during the wait; an instrument that is no longer wanted is
    // not stored.
    if (slot_->want.load() == key) slot_->store(st.inst);
    return true;
}

void Sampler::set_offline(bool offline) {
    offline_ = offline;
    // Going offline also waits for a load that was requested earlier, so rendering does not begin
    // without it.
    if (offline) wait_loaded(kOfflineWait);
}

// Without an instrument art_ is left as it is; take_instrument calls this again once there is one.
// The first entry of main whose id or name matches wins, and with no match the first entry is
// used, or 0 when main is empty.
void Sampler::resolve_art() noexcept {
    if (!inst_) return;
    if (art_hash_ != 0) {
        for (const std::size_t i : inst_->main) {
            const load::Art& a = inst_->arts[i];
            if (a.id_hash == art_hash_ || a.name_hash == art_hash_) {
                art_ = i;
                return;
            }
        }
    }
    art_ = inst_->main.empty() ? 0 : inst_->main.front();
}

void Sampler::reset() noexcept {
    // Voices go first, since they play from the instruments whose pointers and announcements are
    // dropped below. With inst_ null, the next process call takes the slot's instrument afresh.
    voices_.clear();
    profiles_.reset();
    inst_ = nullptr;
    old_ = nullptr;
    slot_->announce(0, nullptr);
    slot_->announce(1, nullptr);
    now_ = 0;
    // Jumps to the set level, so playback after a reset does not ramp from the old one.
    gain_ = std::pow(10.0f, params_[kLevelDb] / 20.0f);
}

// Looks for the highest stamp above the given one, passing over voices tagged 0xff. After stamp 7,
// voices stamped 6, 8 and 9 give the one stamped 9.
std::optional<std::size_t> Sampler::note_started(std::uint64_t stamp) const noexcept {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < voice::Voices::kVoices; ++i) {
        const voice::Voice& v = voices_.voice[i];
        if (!v.active || v.stamp <= stamp || v.tag == 0xff) continue;
        if (!best || v.stamp > voices_.voice[*best].stamp) best = i;
    }
    return best;
}

// The slot's instrument, when it differs from the current one, takes over: the sounding voices fade out over
// 12 ms on the previous instrument, which stays announced until the next hand-over.
void Sampler::take_instrument() noexcept {
    if (slot_->peek() == inst_) return;
    // Voices still fading from an earlier hand-over play from old_, which is about to be replaced,
    // so they are cut here.
    for (voice::Voice& v : voices_.voice) {
        if (v.active && v.retired) v.active = false;
    }
    voices_.retire_all(kHandOverMs);
    old_ = inst_;
    // The outgoing instrument is announced in cell 1 before acquire replaces cell 0, so it is not
    // left unannounced while its voices fade.
    slot_->announce(1, old_);
    inst_ = slot_->acquire(0);
    voices_.reset_rr();
    profiles_.reset();
    fretted_ = inst_ && inst_->strings > 0;
    resolve_art();
}

void Sampler::render(float* left, float* right, std::size_t n) noexcept {
    if (n == 0) return;
    auto weights = [&](const load::Inst* inst) -> std::array<float, 2> {
        // A single output is played in full. With two, the weights are a cosine and sine pair
        // whose squares add up to 1: a blend of 0.5 gives about 0.707 each.
        if (!inst || inst->outputs < 2) return {1.0f, 0.0f};
        const float b = blend_ * std::numbers::pi_v<float> / 2;
        return {std::cos(b), std::sin(b)};
    };
    const auto now_w = weights(inst_);
    const auto old_w = weights(old_);
    for (std::size_t i = 0; i < voice::Voices::kVoices; ++i) {
        voice::Voice& v = voices_.voice[i];
        if (!v.active) continue;
        // Retired voices keep reading the previous instrument and its weights, even after inst_
        // has changed.
        const load::Inst* inst = v.retired ? old_ : inst_;
        if (!inst) {
            v.active = false;
            continue;
        }
        voices_.render(i, *inst, v.retired ? old_w : now_w, left, right, n);
        // Keeps the loudest value per note over the whole block; process sends it to the tap and
        // clears it.
        float& level = note_levels_[v.note % 128];
        level = std::max(level, v.meter);
    }
}

void Sampler::handle(MidiEvent e) noexcept {
    const std::uint8_t status = e.status();
    const std::uint8_t type = status & 0xf0;
    const int channel = status & 0x0f;
    // Taken before the profile runs, so that note_started can tell the voices this event starts
    // from older ones.
    const std::uint64_t before = voices_started();
    // Controller 120, all sound off: every active voice fades over 5 ms, whatever its kind. It
    // comes before the inst_ check, so retired voices are silenced even with no instrument.
    if (type == 0xb0 && e.data1() == 120) {
        for (voice::Voice& v : voices_.voice) {
            if (v.active) voices_.fade_out(v, 5.0f);
        }
        profiles_.reset();
        return;
    }
    // Controller 123, all notes off: held kinds go into their normal release, while the others are
    // only marked as no longer held.
    if (type == 0xb0 && e.data1() == 123) {
        for (voice::Voice& v : voices_.voice) {
            if (!v.active) continue;
            v.held = false;
            if (load::holds(v.kind) && !v.releasing) voices_.release(v, settings_.release_ms);
        }
        profiles_.reset();
        return;
    }
    if (!inst_) return;
    const bool on = type == 0x90 && e.data2() > 0;
    // MIDI counts a note-on with velocity 0 as a note-off.
    const bool off = type == 0x80 || (type == 0x90 && e.data2() == 0);
    profile::Cx cx{*inst_, voices_, settings_, rng_, art_, now_};
    if (on || off) {
        const int note = e.data1() & 0x7f;
        // A key with an entry of 0 or more selects that articulation and makes no sound; its
        // note-off is swallowed too, so the profile sees neither.
        if (const std::int16_t ks = inst_->keyswitch[std::size_t(note)]; ks >= 0) {
            if (on) art_ = std::size_t(ks);
            return;
        }
        if (on) {
            if (fretted_) profiles_.fretted.note_on(cx, channel, note, e.data2() & 0x7f);
            else profiles_.generic.note_on(cx, channel, note, e.data2() & 0x7f);
        } else {
            if (fretted_) profiles_.fretted.note_off(cx, channel, note);
            else profiles_.generic.note_off(cx, channel, note);
        }
        if (const auto started = note_started(before)) {
            const voice::Voice& v = voices_.voice[*started];
            tap_->set_meter(kLastNote + 0, float(v.art));
            tap_->set_meter(kLastNote + 1, float(v.zone));
            tap_->set_meter(kLastNote + 2, float(v.layer[0]));
            tap_->set_meter(kLastNote + 3, float(v.rr[0]));
            // Changes with each reported note, so a repeat of the same one is still noticed. It
            // returns to 0 after 999999, well within the whole numbers a float holds exactly.
            note_count_ = note_count_ + 1 >= 1000000 ? 0 : note_count_ + 1;
            tap_->set_meter(kLastNote + 4, float(note_count_));
            // Note 43 on a string whose open note is 40 reports fret 3. An open string reports
            // nothing, so the meter keeps its last value.
            if (v.string >= 0 && v.string < inst_->strings && v.note > inst_->open[std::size_t(v.string)]) {
                tap_->set_meter(kLastFret, float(v.note - inst_->open[std::size_t(v.string)]));
            }
        }
        return;
    }
    if (type == 0xb0) {
        if (fretted_) profiles_.fretted.control(cx, channel, e.data1(), e.data2());
        else profiles_.generic.control(cx, channel, e.data1(), e.data2());
    }
}

// Runs once per chunk after its voices are mixed. tone_ and gain_ hold where the previous chunk
// ended, which is where this one's ramps begin.
void Sampler::finish_chunk(float* left, float* right, std::size_t m) noexcept {
    const float target_gain = std::pow(10.0f, params_[kLevelDb] / 20.0f);
    const float target_tone = params_[kTone];
    float* ch[2] = {left, right};
    // The filter is skipped only when the tone is flat at both ends of the chunk, so a move to or
    // from zero still glides.
    if (std::max(std::abs(target_tone), std::abs(tone_)) > 0.0001f) {
        // One-pole low-pass coefficient; 4398.23 is 2 pi times 700 Hz. At 48000 it comes to about
        // 0.088.
        const float a = 1.0f - std::exp(-4398.23f / rate_);
        // The low and high gains move exponentially as the tone moves linearly: running products.
        const double step_db = 6.0 * (double(target_tone) - double(tone_)) / double(m);
        const double lo_step = std::pow(10.0, -step_db / 20.0);
        const double hi_step = std::pow(10.0, step_db / 20.0);
        for (int c = 0; c < 2; ++c) {
            // Both channels restart from tone_ so that they follow the same ramp. A tone of 1
            // lowers the lows by 6 dB and raises the highs by 6 dB.
            double lo_gain = std::pow(10.0, -6.0 * double(tone_) / 20.0);
            double hi_gain = std::pow(10.0, 6.0 * double(tone_) / 20.0);
            float lp = tone_state_[std::size_t(c)];
            float* x = ch[c];
            for (std::size_t i = 0; i < m; ++i) {
                lo_gain *= lo_step;
                hi_gain *= hi_step;
                // The tiny offset keeps the filter state from decaying into denormal numbers.
                lp += (x[i] - lp) * a + 1e-20f;
                // The input is split into lp and the remainder, so with both gains at 1 the sum is
                // the input again.
                x[i] = lp * float(lo_gain) + (x[i] - lp) * float(hi_gain);
            }
            tone_state_[std::size_t(c)] = lp;
        }
    } else {
        tone_state_ = {0, 0};
    }
    float peak = 0;
    const float dg = (target_gain - gain_) / float(m);
    for (std::size_t i = 0; i < m; ++i) {
        // i + 1 makes the last frame land on the target: from 1 to 0.5 over four frames the gains
        // are 0.875, 0.75, 0.625 and 0.5.
        const float g = gain_ + dg * float(i + 1);
        left[i] *= g;
        right[i] *= g;
        peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    }
    // peak_ only rises here, and reset leaves it alone, so the meter shows the highest output so
    // far.
    if (peak > peak_) {
        peak_ = peak;
        tap_->set_meter(kOutputPeak, peak_);
    }
    gain_ = target_gain;
    tone_ = target_tone;
    // Covers m out of 30 ms worth of frames: at 48000 that is 1440, so a chunk of 480 goes a third
    // of the remaining way and one of 1440 or more arrives at once.
    blend_ += (params_[kBlend] - blend_) * std::min(float(m) / (0.03f * rate_), 1.0f);
}

void Sampler::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    FlushToZero ftz;
    const std::size_t n = std::min(left.size(), right.size());
    // A call without frames plays nothing: parameters that follow it still take effect at once.
    if (n > 0) started_ = true;
    // Cleared first because render mixes one voice after another into the same buffers.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    // Done once, ahead of the events, so all notes of a block are played on one instrument.
    take_instrument();

    const auto events = ctx.events;
    std::size_t ev = 0;
    for (std::size_t chunk = 0; chunk < n; chunk += kChunk) {
        const std::size_t m = std::min(kChunk, n - chunk);
        // The last chunk also takes events whose offset lies past the block, so none is left over.
        const bool last = chunk + m >= n;
        float* l = left.data() + chunk;
        float* r = right.data() + chunk;
        std::size_t done = 0;
        while (ev < events.size()) {
            const MidiEvent e = events[ev];
            const std::size_t off = e.offset();
            if (off >= chunk + m && !last) break;
            // Offset relative to the chunk: with 8192 frames, an event at 5000 waits for the
            // second chunk and lands at 904. One before the chunk counts as 0, one past its end as
            // m.
            const std::size_t at = off > chunk ? std::min(off - chunk, m) : 0;
            if (at > done) {
                // Sound up to the event is rendered before the event changes any voice; events at
                // the same offset render nothing in between.
                render(l + done, r + done, at - done);
                done = at;
            }
            now_ = ctx.position + chunk + at;
            handle(e);
            ++ev;
        }
        render(l + done, r + done, m - done);
        finish_chunk(l, r, m);
    }

    now_ = ctx.position + n;
    // Sends 128 values per call in note order, silent notes included as 0.
    for (const float level : note_levels_) tap_->ring(0).push(level);
    note_levels_.fill(0.0f);

    std::array<float, 8> levels{}, frets{};
    if (inst_) {
        for (const voice::Voice& v : voices_.voice) {
            // Leaves out voices that are retired, tagged 0xff or fading, so the strings show only
            // what is being played now.
            if (!v.active || v.retired || v.tag == 0xff || v.fade < 1.0f) continue;
            if (v.string < 0 || v.string >= inst_->strings) continue;
            const std::size_t s = std::size_t(v.string);
            if (v.meter >= levels[s]) {
                // The floor keeps a sounding string apart from a silent one, which stays at 0,
                // even when its meter reads 0.
                levels[s] = std::max(v.meter, 0.000001f);
                // An open string gives 1 and the third fret 4, leaving 0 for silence.
                frets[s] = float(std::max(int(v.note) - int(inst_->open[s]), 0) + 1);
            }
        }
    }
    std::size_t active = 0;
    for (const voice::Voice& v : voices_.voice) active += v.active ? 1 : 0;
    for (std::size_t s = 0; s < 8; ++s) {
        tap_->set_meter(kStringLevels + s, levels[s]);
        tap_->set_meter(kStringFrets + s, frets[s]);
    }
    tap_->set_meter(kActiveVoices, float(active));
    tap_->set_meter(kArticulation, float(art_));
    const std::uint64_t want = slot_->want.load(std::memory_order_relaxed);
    // A key other than the wanted one counts as 0.5, so the meter reaches 1 only once the new
    // instrument has taken over, not when it is merely loaded.
    const float load_state = want == 0 ? 0.0f : (inst_ && inst_->key == want) ? 1.0f : 0.5f;
    tap_->set_meter(kLoadState, load_state);
}

}  // namespace dsp::sampled::player
