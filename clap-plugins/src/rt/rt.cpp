#include "rt/rt.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/factory.h"
#include "dsp/handover.h"

namespace rt {
namespace {

constexpr float kSmallestNormal = 1.17549435e-38f;

double round_half_away(double v) noexcept { return std::round(v); }

// A tail in frames as the hold counts it, CLAP's endless as its own.
std::uint64_t held_frames(std::uint32_t frames) noexcept {
    return frames == kEndlessTail ? dsp::TailHold::kEndless : frames;
}

// Processors only ever see finite input within +-1000 (+60 dBFS): one bad sample from a host would otherwise
// poison filter and network states until the next reset.
constexpr float kInputLimit = 1000.0f;

// Exponent bits all ones: an infinity or a NaN. Both loops below run on every sample and are written without
// branches so that optimised builds vectorise them (about 0.4 ns per stereo frame for both at x86-64-v3).
constexpr std::uint32_t kExponent = 0x7f800000u;

void copy_clean(const float* src, float* dst, std::uint32_t n) noexcept {
    for (std::uint32_t k = 0; k < n; ++k) {
        const auto bits = std::bit_cast<std::uint32_t>(src[k]);
        const float v = std::bit_cast<float>((bits & kExponent) == kExponent ? 0u : bits);
        dst[k] = std::min(std::max(v, -kInputLimit), kInputLimit);
    }
}

// Copies frames [s, e) of a host port into two buffers, cleaned: a one-channel port feeds both, a missing
// port or buffer gives zeros. The host's buffers are never written.
void read_port(const clap_audio_buffer_t* port, std::uint32_t s, std::uint32_t e, float* left, float* right) noexcept {
    const std::uint32_t n = e - s;
    const float* l = nullptr;
    const float* r = nullptr;
    if (port && port->data32 && port->channel_count > 0) {
        l = port->data32[0];
        r = port->channel_count >= 2 ? port->data32[1] : port->data32[0];
    }
    if (l) {
        copy_clean(l + s, left, n);
    } else {
        std::fill_n(left, n, 0.0f);
    }
    if (r) {
        copy_clean(r + s, right, n);
    } else {
        std::fill_n(right, n, 0.0f);
    }
}

// Whether every sample of both channels is finite: the largest exponent field seen is not all ones.
bool all_finite(const float* l, const float* r, std::uint32_t n) noexcept {
    std::uint32_t top = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        top = std::max(top, std::bit_cast<std::uint32_t>(l[k]) & kExponent);
        top = std::max(top, std::bit_cast<std::uint32_t>(r[k]) & kExponent);
    }
    return top != kExponent;
}

float flush_denormal(float v) noexcept { return std::abs(v) < kSmallestNormal ? 0.0f : v; }

// A tail without latency with the latency added; endless stays endless.
std::uint32_t with_latency(std::uint32_t frames, std::uint32_t latency) noexcept {
    if (frames == kEndlessTail) return kEndlessTail;
    return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(frames) + latency, kEndlessTail));
}

}  // namespace

void index_values(plugin::LiveProcessor& live, const params::Table& table) {
    live.slots.assign(table.defs.size(), nullptr);
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        if (!table.defs[i].dsp_index) continue;
        auto it = live.params.find(table.defs[i].key);
        if (it != live.params.end()) live.slots[i] = &it->second;
    }
}

void store_value(Shared& shared, const params::Table& table, std::size_t index, double value) noexcept {
    shared.set_value(index, table.clean(index, value));
}

void emit_gui(const clap_output_events_t* out, const params::Table& table, const GuiEv& ev) noexcept {
    if (!out || !out->try_push) return;
    if (ev.index >= table.defs.size()) return;
    const std::uint32_t id = table.defs[ev.index].id;
    switch (ev.kind) {
        case GuiEv::Kind::gesture_begin:
        case GuiEv::Kind::gesture_end: {
            clap_event_param_gesture_t g{};
            g.header.size = sizeof(g);
            g.header.time = 0;
            g.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            g.header.type = ev.kind == GuiEv::Kind::gesture_begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                  : CLAP_EVENT_PARAM_GESTURE_END;
            g.header.flags = 0;
            g.param_id = id;
            out->try_push(out, &g.header);
            break;
        }
        case GuiEv::Kind::value: {
            clap_event_param_value_t v{};
            v.header.size = sizeof(v);
            v.header.time = 0;
            v.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            v.header.type = CLAP_EVENT_PARAM_VALUE;
            v.header.flags = 0;
            v.param_id = id;
            v.cookie = nullptr;
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = ev.value;
            out->try_push(out, &v.header);
            break;
        }
        default:
            break;
    }
}

Rt::Rt(const desc::Def& row, const params::Table& table, plugin::LiveBox live, std::shared_ptr<plugin::Rings> rings,
       bool prebuilds, float sample_rate, std::uint32_t latency, const clap_host_tail_t* host_tail,
       std::optional<std::uint32_t> told)
    : held_(row.note_channels_apart()),
      live_(std::move(live)),
      rings_(std::move(rings)),
      row_(&row),
      table_(&table),
      host_tail_(host_tail),
      sample_rate_(sample_rate),
      latency_(latency),
      tail_follows_tempo_(dsp::tail_follows_tempo(row.id_word)),
      tail_fixed_(row.kind != desc::Kind::audio_effect),
      prebuilds_(prebuilds) {
    pevs_.reserve(kMaxEvents);
    gathered_.reserve(kMaxEvents);
    sub_midi_.reserve(kMaxSubEvents);
    out_midi_.reserve(kMaxEvents);
    parked_.reserve(kMaxParked);
    tail_midi_.reserve(kMaxSubEvents);
    library_ = row.info().library_generation;
    if (library_) generation_ = library_->load(std::memory_order_acquire);
    if (live_->slots.size() != table.defs.size()) index_values(*live_, table);
    tail_now_ = tail_frames(row, live_->params, sample_rate, 0);
    tail_ = with_latency(tail_now_, latency);
    // A note effect's tail is none whatever the host last heard (`tail.get` answers 0 for it).
    told_ = told && !is_note_effect() ? *told : tail_;
    tail_hold_.change(held_frames(tail_));
    tail_latency_ = latency;
    const std::size_t n = table.defs.size();
    for (auto* v : {&glide_low_, &glide_high_, &asked_low_, &asked_high_, &cover_low_, &cover_high_}) {
        v->assign(n, 0.0);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (double* slot = live_->slots[i]) {
            glide_low_[i] = glide_high_[i] = asked_low_[i] = asked_high_[i] = cover_low_[i] = cover_high_[i] = *slot;
        }
    }
    if (!tail_fixed_) {
        tail_work_ = std::make_unique<TailWork>(row, table, live_->params, sample_rate);
        in_place_ = std::make_unique<TailEvaluator>(row, table, live_->params, sample_rate);
    }
}

Rt::~Rt() = default;

plugin::LiveBox Rt::release_live() noexcept { return std::move(live_); }

std::size_t Rt::tail_count() const noexcept {
    return std::size_t(std::count_if(tails_.begin(), tails_.end(), [](const auto& t) { return t.has_value(); }));
}

void Rt::raise(Shared& shared, const clap_host_t* host, std::uint32_t bits) noexcept {
    shared.set_flags(bits);
    if (host && host->request_callback) host->request_callback(host);
}

// Whatever the audio thread is done with goes back to the main thread; with a full ring it is abandoned (its
// memory is not reclaimed) rather than destroyed here.
void Rt::hand_back(plugin::LiveBox box) noexcept {
    if (!box) return;
    if (!rings_->retired.push(std::move(box))) (void)box.release();
}

void Rt::hand_back(plugin::PrebuiltBox box) noexcept {
    if (!box) return;
    if (!rings_->displaced.push(std::move(box))) (void)box.release();
}

void Rt::gather(Shared& shared, const clap_host_t* host, const clap_input_events_t* in, std::uint32_t frames,
                GuiRing& gui, const clap_output_events_t* out, bool in_process) noexcept {
    (void)host;
    pevs_.clear();
    gathered_.clear();
    if (in_process) {
        for (dsp::MidiEvent ev : parked_) {
            if (gathered_.size() < gathered_.capacity()) gathered_.push_back({0, {ev}});
        }
        parked_.clear();
    }

    GuiEv ev;
    while (gui.pop(ev)) {
        switch (ev.kind) {
            case GuiEv::Kind::value:
                if (ev.index < table_->defs.size()) {
                    store_value(shared, *table_, ev.index, ev.value);
                    if (pevs_.size() < pevs_.capacity()) pevs_.push_back({shared.value(ev.index), 0, ev.index});
                }
                break;
            case GuiEv::Kind::note_on:
            case GuiEv::Kind::note_off: {
                const bool on = ev.kind == GuiEv::Kind::note_on;
                const std::uint8_t key = std::min<std::uint8_t>(ev.key, 127);
                const std::uint8_t vel = on ? std::uint8_t(std::clamp<int>(ev.velocity, 1, 127)) : 0;
                const dsp::MidiEvent note = dsp::MidiEvent::make(0, on ? 0x90 : 0x80, key, vel, 3);
                if (in_process) {
                    if (gathered_.size() < gathered_.capacity()) gathered_.push_back({0, {note}});
                } else if (parked_.size() < kMaxParked) {
                    parked_.push_back(note);
                }
                break;
            }
            default:
                break;
        }
        if (ev.kind == GuiEv::Kind::gesture_begin || ev.kind == GuiEv::Kind::value ||
            ev.kind == GuiEv::Kind::gesture_end) {
            emit_gui(out, *table_, ev);
        }
    }

    host_events_ = {};
    if (!in || !in->size || !in->get) return;
    const std::uint32_t count = in->size(in);
    const std::uint32_t last = frames > 0 ? frames - 1 : 0;
    // Notes are read where their sub-block runs (in_process); here the parameter changes, which cut the block.
    if (in_process) host_events_ = {in, count, 0, last};
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        const std::uint32_t time = std::min(h->time, last);
        const auto* p = reinterpret_cast<const clap_event_param_value_t*>(h);
        auto index = table_->index_of(p->param_id);
        if (!index) continue;
        store_value(shared, *table_, *index, p->value);
        if (pevs_.size() < pevs_.capacity()) pevs_.push_back({shared.value(*index), time, std::uint32_t(*index)});
    }
}

bool Rt::read_host_note(const clap_event_header_t* h, std::uint32_t last, Gathered& g) const noexcept {
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    const std::uint32_t time = std::min(h->time, last);
    switch (h->type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE: {
            const auto* n = reinterpret_cast<const clap_event_note_t*>(h);
            // The one note port is 0; -1 is every port.
            if (n->port_index != 0 && n->port_index != -1) return false;
            const bool on = h->type == CLAP_EVENT_NOTE_ON;
            // A note-off or choke may name its notes by wildcard: key -1 is every key, channel -1 every
            // channel. A note-on names one key.
            const bool every_key = !on && n->key == -1;
            const bool every_channel = !on && n->channel == -1;
            if ((n->key < 0 && !every_key) || n->key > 127) return false;
            const int channel = std::clamp<int>(n->channel, 0, 15);
            double v = std::isfinite(n->velocity) ? std::round(n->velocity * 127.0) : 0.0;
            int vel = int(std::clamp(v, 0.0, 127.0));
            if (on) vel = std::max(vel, 1);
            const auto status = std::uint8_t((on ? 0x90 : 0x80) | channel);
            const auto key = std::uint8_t(every_key ? 0 : n->key);
            const dsp::MidiEvent ev = dsp::MidiEvent::make(0, status, key, std::uint8_t(vel), 3);
            g = Gathered{time, {ev, n->note_id < 0 ? -1 : n->note_id}, false};
            if (every_key || every_channel) {
                g.note.wildcard = true;
                g.note.channel = every_channel ? -1 : std::int16_t(channel);
                g.note.key = every_key ? -1 : std::int16_t(key);
            }
            return true;
        }
        case CLAP_EVENT_MIDI: {
            const auto* m = reinterpret_cast<const clap_event_midi_t*>(h);
            if (m->port_index != 0) return false;
            const std::uint8_t status = m->data[0];
            if (status < 0x80 || status > 0xEF) return false;
            const std::uint8_t kind = status & 0xF0;
            const std::uint8_t length = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
            g = Gathered{time, {dsp::MidiEvent::make(0, status, m->data[1], m->data[2], length)}, false};
            return true;
        }
        default:
            return false;
    }
}

void Rt::apply_value(std::size_t index, double value, bool& need_full_map) noexcept {
    const params::ParamDef& def = table_->defs[index];
    if (!def.dsp_index) {
        live_->sidechain = value >= 0.5;
        return;
    }
    double* slot = index < live_->slots.size() ? live_->slots[index] : nullptr;
    // A host that sends values again unchanged moves nothing: no tail is asked for, and the glide it would keep
    // open ends on time.
    if (slot && *slot != value) {
        *slot = value;
        if (holds_nothing() && !def.structural && !prebuilds_) {
            // The processor takes the value at once (not through a later build) and plays nothing it held
            // before: the glide and any longer tail held start again at the present values.
            glide_land();
            tail_restart_ = true;
        } else {
            glide_moved(index, value);
        }
    }
    if (def.structural) {
        prebuild_needed_ = true;
    } else if (!live_->processor->set_param_real(*def.dsp_index, value)) {
        // A processor that takes heavy data built off the audio thread gets it for the new values.
        if (prebuilds_) {
            prebuild_needed_ = true;
        } else {
            need_full_map = true;
        }
    }
}

std::size_t Rt::apply_events(std::size_t next, std::uint64_t until, bool all) noexcept {
    bool full = false;
    while (next < pevs_.size() && (all || cut_at(pevs_[next].frame) <= until)) {
        apply_value(pevs_[next].index, pevs_[next].value, full);
        ++next;
    }
    if (full) live_->processor->set_params(live_->params);
    return next;
}

void Rt::take_new_build(Shared& shared, const clap_host_t* host) noexcept {
    plugin::LiveBox fresh;
    if (!rings_->builds.pop(fresh)) return;
    plugin::LiveBox old = std::move(live_);
    live_ = std::move(fresh);
    // A new processor starts at the values it was built with; the ones set since glide from there.
    glide_land();
    // An effect whose new processor cannot play its settings as late as the host compensates may carry on what
    // the old one plays instead (the amp-capture player's capture of another latency waits for the restart):
    // the old one then leaves without a tail, as nothing changed in the sound.
    dsp::Handover handover;
    handover.previous = old->processor.get();
    if (live_->ring_out && is_effect() && live_->processor->install_prebuilt(handover)) {
        hand_back(std::move(old));
    } else if (live_->ring_out && !is_note_effect()) {
        become_tail(std::move(old), shared, host);
    } else {
        // A note effect carries on what the old one sounds, so its notes still get their note-offs.
        if (is_note_effect()) live_->processor->install_prebuilt(handover);
        hand_back(std::move(old));
    }
    raise(shared, host, kFlagGarbage);

    // The build was made from the values of its moment; catch up with what changed since.
    bool full = false;
    for (std::size_t i = 0; i < table_->defs.size(); ++i) {
        const params::ParamDef& def = table_->defs[i];
        const double v = shared.value(i);
        if (!def.dsp_index) {
            live_->sidechain = v >= 0.5;
            continue;
        }
        const double* slot = i < live_->slots.size() ? live_->slots[i] : nullptr;
        if (!slot || *slot == v) continue;
        apply_value(i, v, full);
    }
    if (full) live_->processor->set_params(live_->params);
}

// CLAP lets the latency change only in activate: a processor whose present settings need another latency asks
// for a restart, and until the host serves it (many do only when the transport stops) `latency.get` keeps the
// activation's answer, the host compensates that, and the processor, held to it (Processor::hold_latency), plays
// exactly that late.
void Rt::check_latency(Shared& shared, const clap_host_t* host, bool timeless) noexcept {
    const auto now = std::uint32_t(live_->processor->latency());
    if (now != latency_ && !(shared.read_flags() & kFlagRestart)) raise(shared, host, kFlagRestart);
    // The tail counts the latency the host compensates, which is how late the output plays.
    check_tail(shared, host, latency_, timeless);
}

std::uint32_t Rt::tail_frames(const desc::Def& row, const dsp::ParamMap& params, float sample_rate,
                              std::uint32_t latency, double tempo) noexcept {
    if (row.kind == desc::Kind::note_effect) return 0;
    return tail_frames_of(dsp::tail_seconds(row.id_word, params, double(sample_rate), tempo), sample_rate, latency);
}

void Rt::glide_moved(std::size_t index, double value) noexcept {
    if (tail_fixed_ || std::isnan(value)) return;
    glide_left_ = std::max<std::uint64_t>(glide_frames(), 1);
    glide_low_[index] = std::min(glide_low_[index], value);
    glide_high_[index] = std::max(glide_high_[index], value);
    if (value < cover_low_[index] || value > cover_high_[index]) interim_ = true;
    if (value < asked_low_[index] || value > asked_high_[index]) {
        ask_needed_ = true;
        left_ask_ = left_ask_ || outstanding_;
    }
}

void Rt::glide_land() noexcept {
    if (tail_fixed_) return;
    glide_left_ = 0;
    for (std::size_t i = 0; i < live_->slots.size() && i < glide_low_.size(); ++i) {
        const double* slot = live_->slots[i];
        if (!slot) continue;
        const double v = *slot;
        glide_low_[i] = glide_high_[i] = v;
        if (v < cover_low_[i] || v > cover_high_[i]) interim_ = true;
        if (v < asked_low_[i] || v > asked_high_[i]) left_ask_ = left_ask_ || outstanding_;
        if (asked_low_[i] != v || asked_high_[i] != v) ask_needed_ = true;
    }
}

void Rt::fill_ask(TailAsk& ask) noexcept {
    ask.seq = ++asks_;
    ask.tempo = tail_tempo_;
    for (std::size_t i = 0; i < live_->slots.size() && i < ask.now.size(); ++i) {
        ask.now[i] = live_->slots[i] ? *live_->slots[i] : 0.0;
        ask.low[i] = glide_low_[i];
        ask.high[i] = glide_high_[i];
    }
    std::copy(glide_low_.begin(), glide_low_.end(), asked_low_.begin());
    std::copy(glide_high_.begin(), glide_high_.end(), asked_high_.begin());
    asked_tempo_ = tail_tempo_;
    ask_needed_ = false;
    left_ask_ = false;
}

void Rt::adopt_tail(std::uint32_t frames, std::uint32_t latency) noexcept {
    std::copy(asked_low_.begin(), asked_low_.end(), cover_low_.begin());
    std::copy(asked_high_.begin(), asked_high_.end(), cover_high_.begin());
    cover_tempo_ = asked_tempo_;
    interim_ = false;
    if (tail_restart_) {
        // Nothing sounded when the values moved: no earlier tail is held on.
        tail_restart_ = false;
        tail_now_ = frames;
        tail_latency_ = latency;
        tail_hold_.restart(held_frames(with_latency(frames, latency)));
        return;
    }
    // The same answer again leaves a longer tail held before it to play out as it was.
    if (frames == tail_now_ && latency == tail_latency_) return;
    tail_now_ = frames;
    tail_latency_ = latency;
    tail_hold_.change(held_frames(with_latency(frames, latency)), glide_frames());
}

// No tail rule runs here while the host plays in real time: the audio thread notes which values moved and how
// far (glide_moved), asks the main thread for the tail of settings the answer in force does not cover, and
// meanwhile reports an endless tail, so a host that stops at the tail cuts nothing before the answer is in. A
// value moved inside the spans already answered for asks nothing. Offline (an export) nothing waits for the
// audio thread: the tail is worked out here, exact at once. CLAP takes the host's `changed` on the audio thread
// only: it is called here, in the process or flush call that sees the new tail. A tail longer than one the host
// may hold is told at once; any other no sooner than 0.1 s after the host was last told, so a host hears of a new
// tail at most 20 times a second while values move. Asks go out at most 20 times a second too, one at a time.
// Both gaps are counted in audio time, which only process calls carry: a call that is `timeless` (a flush while
// the host plays no audio) counts as a gap passed, so a host that only flushes still gets its asks out and hears
// of a shorter tail; the one ask open at a time then paces the asks by how often the host serves the callback.
void Rt::check_tail(Shared& shared, const clap_host_t* host, std::uint32_t latency, bool timeless) noexcept {
    if (!tail_fixed_) follow_tail(shared, host, latency, timeless);
    // `tail.get` answers the new tail at once. The host may hold the tail it was last told of (or, before any
    // `changed` of this activation, the one it heard of before it) or any `tail.get` answered since (at the
    // activation, or read at any moment between calls, as a finite answer that landed after an endless one was
    // told): a tail longer than the shortest of those is told at once, else once 0.1 s has passed since the host
    // last heard (until then what it holds covers the new one). A read made while this call runs counts from the
    // next call.
    const std::uint32_t least = std::min(told_, shared.shortest_tail_read());
    if (tail_ == told_ && tail_ <= least) return;
    const auto fall_gap = std::uint64_t(double(sample_rate_) / 10.0);
    if (tail_ <= least && since_changed_ < fall_gap && !live_->offline && !timeless) return;
    told_ = tail_;
    since_changed_ = 0;
    // Forgotten before `changed`, so the host's read inside it counts.
    shared.forget_tail_reads();
    if (host && host_tail_ && host_tail_->changed) host_tail_->changed(host);
}

void Rt::follow_tail(Shared& shared, const clap_host_t* host, std::uint32_t latency, bool timeless) noexcept {
    TailAsk& ask = tail_work_->ask();
    if (live_->offline) {
        if (ask_needed_ || interim_ || outstanding_) {
            outstanding_ = false;
            fill_ask(ask);
            adopt_tail(in_place_->frames(ask), latency);
        }
    } else {
        if (outstanding_) {
            // Only the answer to the last ask counts, and only while the values stay within what it asked for:
            // an earlier one, or one the values have moved past, is for settings no longer played.
            const std::optional<TailAnswer> answer = tail_work_->answer();
            if (answer && answer->seq == asks_) {
                outstanding_ = false;
                if (!left_ask_) adopt_tail(answer->frames, latency);
                left_ask_ = false;
            }
        }
        const auto ask_gap = std::uint64_t(double(sample_rate_) / 20.0);
        if (!outstanding_ && ask_needed_ && (timeless || since_ask_ >= ask_gap)) {
            fill_ask(ask);
            tail_work_->send();
            outstanding_ = true;
            since_ask_ = 0;
            raise(shared, host, kFlagTail);
        }
    }
    if (latency != tail_latency_) {
        tail_latency_ = latency;
        tail_hold_.change(held_frames(with_latency(tail_now_, latency)), glide_frames());
    }
    const std::uint64_t held = interim_ ? dsp::TailHold::kEndless : tail_hold_.frames();
    const std::uint32_t frames = held < kEndlessTail ? std::uint32_t(held) : kEndlessTail;
    if (frames != tail_) {
        tail_ = frames;
        shared.tail.store(frames, std::memory_order_release);
    }
}

void Rt::process(Shared& shared, const clap_host_t* host, const clap_process_t& pr, GuiRing& gui) noexcept {
    follow_kit_library(shared, host);
    take_main_thread_work(shared, host);
    const dsp::ProcessCtx ctx = read_transport(pr.transport);
    // Synced times follow the tempo, and so does the tail of a plug-in that plays them. The tempo is kept for
    // every plug-in, so that a tail worked out again after a parameter change uses the present one.
    if (ctx.tempo != tail_tempo_) {
        tail_tempo_ = ctx.tempo;
        if (tail_follows_tempo_ && !tail_fixed_) {
            // Synced times are longer at a slower tempo: the answer in force covers its tempo and any faster.
            if (tail_tempo_ < cover_tempo_) interim_ = true;
            if (tail_tempo_ != asked_tempo_) ask_needed_ = true;
            if (tail_tempo_ < asked_tempo_) left_ask_ = left_ask_ || outstanding_;
        }
    }
    const std::uint32_t n = pr.frames_count;
    gather(shared, host, pr.in_events, std::max<std::uint32_t>(n, 1), gui, pr.out_events, true);
    const std::size_t next_pev = run_sub_blocks(shared, host, pr, ctx);
    // Changes no sub-block took (a block of no frames runs none) still reach the processor.
    apply_events(next_pev, 0, true);
    if (ctx.playing) position_ += n;
    tail_hold_.advance(n);
    since_ask_ += n;
    since_changed_ += n;
    if (glide_left_ > 0) {
        glide_left_ = n >= glide_left_ ? 0 : glide_left_ - n;
        // The values have landed: the tail of the present settings alone takes over (once the glide's has
        // played out, TailHold).
        if (glide_left_ == 0) glide_land();
    }
    request_prebuild(shared, host);
    flushed_last_ = false;
    check_latency(shared, host, false);
}

// A drum sampler's processor is built from the kit library: when the library changes, the main thread
// rebuilds it.
void Rt::follow_kit_library(Shared& shared, const clap_host_t* host) noexcept {
    if (!library_) return;
    const std::uint64_t g = library_->load(std::memory_order_acquire);
    if (g != generation_) {
        generation_ = g;
        raise(shared, host, kFlagRebuild);
    }
}

// What the main thread has made ready, in order: a new build, a prebuilt object, the whole parameter map.
void Rt::take_main_thread_work(Shared& shared, const clap_host_t* host) noexcept {
    take_new_build(shared, host);
    plugin::PrebuiltBox object;
    if (rings_->prebuilt.pop(object)) {
        live_->processor->install_prebuilt(*object);
        hand_back(std::move(object));
        raise(shared, host, kFlagGarbage);
    }
    if (shared.read_flags() & kFlagApplyMap) {
        shared.clear_flags(kFlagApplyMap);
        live_->processor->set_params(live_->params);
    }
}

dsp::ProcessCtx Rt::read_transport(const clap_event_transport_t* t) noexcept {
    dsp::ProcessCtx ctx;
    ctx.sample_rate = sample_rate_;
    if (!t) return ctx;
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) && t->tempo > 0.0) ctx.tempo = t->tempo;
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && t->tsig_num != 0 && t->tsig_denom != 0) {
        ctx.time_sig = {t->tsig_num, t->tsig_denom};
    }
    ctx.playing = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    std::optional<double> seconds;
    if (t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) {
        seconds = double(t->song_pos_seconds) / double(CLAP_SECTIME_FACTOR);
    } else if (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
        seconds = double(t->song_pos_beats) / double(CLAP_BEATTIME_FACTOR) * 60.0 / ctx.tempo;
    }
    if (seconds) {
        const double pos = round_half_away(*seconds * double(sample_rate_));
        position_ = pos > 0.0 && std::isfinite(pos) ? std::uint64_t(pos) : 0;
    }
    return ctx;
}

std::size_t Rt::run_sub_blocks(Shared& shared, const clap_host_t* host, const clap_process_t& pr,
                               const dsp::ProcessCtx& ctx) noexcept {
    const std::uint32_t n = pr.frames_count;
    std::size_t next_pev = 0;
    std::size_t next_midi = 0;
    const clap_audio_buffer_t* in0 = pr.audio_inputs_count > 0 ? &pr.audio_inputs[0] : nullptr;
    const clap_audio_buffer_t* in1 = pr.audio_inputs_count > 1 ? &pr.audio_inputs[1] : nullptr;
    clap_audio_buffer_t* out0 = pr.audio_outputs_count > 0 ? &pr.audio_outputs[0] : nullptr;
    for (std::uint32_t s = 0; s < n;) {
        next_pev = apply_events(next_pev, s, false);
        std::uint32_t e = std::min<std::uint32_t>(n, s + std::uint32_t(kMaxFrames));
        if (next_pev < pevs_.size()) e = std::min(e, cut_at(pevs_[next_pev].frame));
        const std::uint32_t len = e - s;

        sub_midi_.clear();
        taken_ = 0;
        // Editor notes (at frame 0), then the host's events up to the sub-block's end, in the host's order.
        while (next_midi < gathered_.size() && gathered_[next_midi].frame < e) {
            const Gathered& g = gathered_[next_midi];
            take_event(g, g.frame > s ? g.frame - s : 0);
            ++next_midi;
        }
        for (HostEvents& h = host_events_; h.next < h.count; ++h.next) {
            Gathered g{0, {}, false};
            if (!read_host_note(h.list->get(h.list, h.next), h.last, g)) continue;
            if (g.frame >= e) break;
            take_event(g, g.frame > s ? g.frame - s : 0);
        }

        dsp::ProcessCtx sub = ctx;
        sub.position = position_ + s;
        if (is_note_effect()) {
            out_midi_.clear();
            live_->processor->process_midi(len, sub, sub_midi_, 0, out_midi_);
            send_midi(pr.out_events, s);
            s = e;
            continue;
        }

        if (is_effect()) {
            read_port(in0, s, e, left_.data(), right_.data());
        } else {
            std::fill_n(left_.data(), len, 0.0f);
            std::fill_n(right_.data(), len, 0.0f);
        }
        if (row_->sidechain() && pr.audio_inputs_count >= 2 && (live_->sidechain || row_->carrier())) {
            read_port(in1, s, e, sc_left_.data(), sc_right_.data());
            sub.sidechain = dsp::Sidechain{{sc_left_.data(), len}, {sc_right_.data(), len}};
        }
        const bool tails = tail_count() > 0;
        if (tails && is_effect()) {
            std::copy_n(left_.data(), len, dry_left_.data());
            std::copy_n(right_.data(), len, dry_right_.data());
        }
        sub.events = sub_midi_;
        live_->processor->process({left_.data(), len}, {right_.data(), len}, sub);
        if (tails) run_tails(s, len, sub);
        if (!all_finite(left_.data(), right_.data(), len)) silence(shared, host, len, pr.out_events, s);
        write_output(out0, s, len);
        s = e;
    }
    return next_pev;
}

void Rt::send_midi(const clap_output_events_t* out, std::uint32_t start) const noexcept {
    if (!out || !out->try_push) return;
    for (dsp::MidiEvent ev : out_midi_) {
        clap_event_midi_t m{};
        m.header.size = sizeof(m);
        m.header.time = start + ev.offset();
        m.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        m.header.type = CLAP_EVENT_MIDI;
        m.header.flags = 0;
        m.port_index = 0;
        m.data[0] = ev.status();
        m.data[1] = ev.data1();
        m.data[2] = ev.length() >= 3 ? ev.data2() : 0;
        out->try_push(out, &m.header);
    }
}

void Rt::write_output(clap_audio_buffer_t* out, std::uint32_t start, std::uint32_t len) const noexcept {
    if (!out || !out->data32 || out->channel_count == 0) return;
    if (out->channel_count == 1) {
        if (float* o = out->data32[0]) {
            for (std::uint32_t k = 0; k < len; ++k) o[start + k] = flush_denormal((left_[k] + right_[k]) * 0.5f);
        }
    } else {
        for (std::uint32_t c = 0; c < out->channel_count; ++c) {
            float* o = out->data32[c];
            if (!o) continue;
            const float* src = c == 0 ? left_.data() : c == 1 ? right_.data() : nullptr;
            for (std::uint32_t k = 0; k < len; ++k) o[start + k] = src ? flush_denormal(src[k]) : 0.0f;
        }
    }
    out->constant_mask = 0;
}

void Rt::request_prebuild(Shared& shared, const clap_host_t* host) noexcept {
    if (!prebuild_needed_) return;
    prebuild_needed_ = false;
    raise(shared, host, kFlagPrebuild);
}

void Rt::flush(Shared& shared, const clap_host_t* host, const clap_input_events_t* in, GuiRing& gui,
               const clap_output_events_t* out) noexcept {
    gather(shared, host, in, 1, gui, out, false);
    apply_events(0, 0, true);
    request_prebuild(shared, host);
    // A flush carries no audio time. While the host plays none (it stopped processing, or flushes again with no
    // process call between), the gaps counted in audio time would never pass.
    const bool timeless = !processing_ || flushed_last_;
    flushed_last_ = true;
    check_latency(shared, host, timeless);
}

void Rt::take_event(const Gathered& g, std::uint32_t offset) noexcept {
    const bool room = taken_ < kMaxEvents;
    if (!g.editor) {
        if (held_.take(g.note, offset, room, sub_midi_) == HeldNotes::Taken::passed) ++taken_;
        return;
    }
    if (!room || sub_midi_.size() == sub_midi_.capacity()) return;
    ++taken_;
    sub_midi_.push_back(g.note.event.with_offset(offset));
}

// A processor reset by the safety net has dropped every voice: the host learns that the notes it still holds
// have ended, so it can play them again, and the next notes sound.
void Rt::silence(Shared& shared, const clap_host_t* host, std::uint32_t n, const clap_output_events_t* out,
                 std::uint32_t at) noexcept {
    std::fill_n(left_.data(), n, 0.0f);
    std::fill_n(right_.data(), n, 0.0f);
    reset_processors();
    const auto send_end = [&](std::int32_t id, std::size_t channel, std::size_t key) {
        if (!out || !out->try_push) return;
        clap_event_note_t end{};
        end.header.size = sizeof(end);
        end.header.time = at;
        end.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        end.header.type = CLAP_EVENT_NOTE_END;
        end.header.flags = 0;
        end.note_id = id;
        end.port_index = 0;
        end.channel = std::int16_t(channel);
        end.key = std::int16_t(key);
        end.velocity = 0.0;
        out->try_push(out, &end.header);
    };
    held_.each_strike(send_end);
    held_.clear();
    shared.silenced.fetch_add(1, std::memory_order_relaxed);
    raise(shared, host, kFlagSilenced);
}

void Rt::reset() noexcept {
    reset_processors();
    held_.clear();
}

void Rt::reset_processors() noexcept {
    live_->processor->reset();
    for (auto& slot : tails_) {
        if (!slot) continue;
        hand_back(std::move(slot->processor));
        slot.reset();
    }
}

}  // namespace rt
