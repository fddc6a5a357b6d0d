// The tail sweep's host: one setting (a plug-in's values, the rate, the host's tempo, an input and values changed
// at frame 0, at the input's end or inside the tail) played through the plug-in's CLAP instance as a host plays
// it, and what came out after the input stopped, against the tail the plug-in reported; or, for a silence run,
// what came out of zeros. Used by the tail sweep and the first-block tail tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clap_abi.h"
#include "lib.h"
#include "params.h"
#include "support/clap_host.h"
#include "support/signal.h"

namespace tail_sweep {

// impulse: on the input's last frame; first_impulse: on its first; silence: exact zeros for `seconds`, judged
// against -120 dBFS from the first frame on (a silence run).
enum class Input : std::uint8_t { sine, impulse, dc, noise, first_impulse, silence };
inline constexpr const char* kInputNames[] = {"sine", "impulse", "dc", "noise", "first_impulse", "silence"};

struct Value {
    std::string key;
    double value = 0.0;
};

// When a changed value reaches the plug-in: with the input's last frame, with frame 0 (the values set before
// activation glide there from the start), or inside the tail (at `fraction` of the tail read at the input's
// end). In a silence run: the middle of the run, frame 0, or `fraction` of the run.
enum class When : std::uint8_t { stop, start, tail };
inline constexpr const char* kWhenNames[] = {"stop", "start", "tail"};

struct Change {
    std::string key;
    double value = 0.0;
    When when = When::stop;
    double fraction = 0.0;
};

// One setting: what the sweep draws and what a row of kHandPicked holds.
struct Setting {
    std::string id;
    double rate = 48000.0;
    double tempo = 0.0;  // the transport's tempo; 0: the host gives no transport
    Input input = Input::noise;
    double hz = 0.0;        // the sine's frequency
    double level = 0.5;     // the input's peak
    double seconds = 0.1;   // the input's length (a silence run's: the whole run)
    std::uint32_t block = 256;
    bool side = false;             // the right channel inverted
    std::vector<Value> values;     // the host's values before activation, where they are not the defaults
    std::vector<Change> changes;   // values sent while it plays
    // How the host serves the plug-in's callbacks (`every`: every_nth's count of blocks), and whether it renders
    // offline (an export).
    korvane_test::Serving serving = korvane_test::Serving::every_call;
    std::uint32_t every = 1;
    bool offline = false;
    std::uint64_t number = 0;      // its number in the draw (not part of a row)
    // A saved state the host hands the plug-in before its values (empty: none), e.g. a rig with a capture.
    std::string state{};
};

// ---- the host ---------------------------------------------------------------------------------------------

struct Host {
    clap_host_t host{};
    clap_host_tail_t tail{};
    clap_host_log_t log{};
    clap_host_latency_t latency{};
    clap_host_params_t params{};
    korvane_test::CallbackServer* server = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_tail_t* tail_ext = nullptr;
    std::uint32_t told = 0;  // the tail as the plug-in last told it (`changed`), or as read at activation
    bool not_finite = false;

    Host() {
        host = korvane_test::plain_host(this, "tail sweep");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<Host*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_TAIL)) return &self->tail;
            if (!std::strcmp(id, CLAP_EXT_LOG)) return &self->log;
            if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &self->latency;
            if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &self->params;
            return nullptr;
        };
        // A restart (a changed latency) is served late, once the render is over: many hosts serve one only when
        // the transport stops, and play on meanwhile.
        host.request_restart = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t* h) {
            if (auto* server = static_cast<Host*>(h->host_data)->server) server->requested();
        };
        tail.changed = [](const clap_host_t* h) {
            auto* self = static_cast<Host*>(h->host_data);
            if (self->tail_ext) self->told = self->tail_ext->get(self->plugin);
        };
        latency.changed = [](const clap_host_t*) {};
        params.rescan = [](const clap_host_t*, clap_param_rescan_flags) {};
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t*) {};
        log.log = [](const clap_host_t* h, clap_log_severity, const char* msg) {
            // The runtime silences a block whose output is not a finite number and says so.
            if (std::strstr(msg, "finite")) static_cast<Host*>(h->host_data)->not_finite = true;
        };
    }
};

// One block's events, in time order: notes and parameter values (the setup before activation takes
// korvane_test::ParamEvents).
struct Events {
    union Event {
        clap_event_header_t header;
        clap_event_note_t note;
        clap_event_param_value_t param;
    };
    std::vector<Event> list;
    clap_input_events_t in{this,
                           [](const clap_input_events_t* l) {
                               return std::uint32_t(static_cast<const Events*>(l->ctx)->list.size());
                           },
                           [](const clap_input_events_t* l, std::uint32_t i) {
                               return &static_cast<const Events*>(l->ctx)->list[i].header;
                           }};

    Events() = default;
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    void note(bool on, int key, std::uint32_t time) {
        Event e{};
        e.note.header = {sizeof(clap_event_note_t), time, CLAP_CORE_EVENT_SPACE_ID,
                         std::uint16_t(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), 0};
        e.note.note_id = -1;
        e.note.port_index = 0;
        e.note.channel = 0;
        e.note.key = std::int16_t(key);
        e.note.velocity = on ? 0.8 : 0.0;
        list.push_back(e);
    }
    void param(const clap_param_info_t& info, double value, std::uint32_t time) {
        Event e{};
        e.param.header = {sizeof(clap_event_param_value_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param.param_id = info.id;
        e.param.cookie = info.cookie;
        e.param.note_id = -1;
        e.param.port_index = -1;
        e.param.channel = -1;
        e.param.key = -1;
        e.param.value = value;
        list.push_back(e);
    }
};

// ---- playing one setting ----------------------------------------------------------------------------------

enum class Verdict : std::uint8_t { silent, rang, endless, too_long, unplayable };

struct Outcome {
    Verdict verdict = Verdict::unplayable;
    double tail = 0.0;       // the tail the host last read, latency included, in seconds
    double at_end = -1.0;    // the tail read at the input's end, in seconds (-1: not read; infinity: endless)
    double after_db = -400;  // the loudest sample from the host's stop on (a silence run: from frame 0 on)
    double rang = 0.0;       // seconds from the input's end to the last sample at -90 dBFS or above (a silence
                             // run: from frame 0 to the last sample at -120 dBFS or above)
    double watched = 0.0;    // seconds from the input's end to the end of the render
    bool not_finite = false;
    std::string why;
};

inline constexpr std::uint32_t kEndless = 2147483647u;
// Seconds a tail may read endless after a change before the host takes it for an endless one.
inline constexpr double kWorkingOut = 0.5;
inline const double kSilent = korvane_test::db_to_lin(-90.0);
// What a plug-in may put out while nothing but zeros came in: rounding residue at most, never a level built up
// from it.
inline const double kQuiet = korvane_test::db_to_lin(-120.0);

class Player {
public:
    Player(const Setting& s, double max_frames) : s_(s), max_frames_(max_frames), server_(s.serving, s.every) {
        host_.server = &server_;
    }

    Outcome play() {
        Outcome o;
        if (!open(o)) return o;
        return s_.input == Input::silence ? hush() : ring();
    }

    ~Player() {
        if (!plugin_) return;
        server_.stop();
        if (processing_) plugin_->stop_processing(plugin_);
        if (active_) plugin_->deactivate(plugin_);
        plugin_->on_main_thread(plugin_);
        plugin_->destroy(plugin_);
    }

private:
    static constexpr std::uint64_t kNever = ~std::uint64_t(0);

    // Creates the plug-in, sets the host's values while it is inactive, activates it; false (with the reason in
    // o.why) where the setting cannot be played.
    bool open(Outcome& o) {
        const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        const std::string clap_id = "com.korvane." + s_.id;
        plugin_ = factory->create_plugin(factory, &host_.host, clap_id.c_str());
        if (!plugin_ || !plugin_->init(plugin_)) {
            o.why = "no such plug-in";
            return false;
        }
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        tail_ = static_cast<const clap_plugin_tail_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TAIL));
        const auto* notes = static_cast<const clap_plugin_note_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_NOTE_PORTS));
        const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        if (!params || !tail_ || !ports) {
            o.why = "missing extensions";
            return false;
        }
        takes_notes_ = notes && notes->count(plugin_, true) > 0;
        inputs_ = ports->count(plugin_, true);
        if (!s_.state.empty()) {
            const auto* state = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
            std::size_t read = 0;
            std::pair<const std::string*, std::size_t*> from{&s_.state, &read};
            clap_istream_t in{&from, [](const clap_istream_t* is, void* p, std::uint64_t n) -> std::int64_t {
                                  auto* f = static_cast<std::pair<const std::string*, std::size_t*>*>(is->ctx);
                                  n = std::min<std::uint64_t>(n, f->first->size() - *f->second);
                                  std::memcpy(p, f->first->data() + *f->second, n);
                                  *f->second += n;
                                  return std::int64_t(n);
                              }};
            if (!state || !state->load(plugin_, &in)) {
                o.why = "state refused";
                return false;
            }
        }
        korvane_test::ParamEvents setup;
        for (const Value& v : s_.values) {
            const auto info = korvane_test::param_info(plugin_, *params, params::param_id(v.key));
            if (!info) {
                o.why = "no parameter " + v.key;
                return false;
            }
            setup.add(*info, v.value, 0);
        }
        params->flush(plugin_, &setup.in, korvane_test::event_sink());
        if (s_.offline) {
            const auto* render = static_cast<const clap_plugin_render_t*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
            if (!render || !render->set(plugin_, CLAP_RENDER_OFFLINE)) {
                o.why = "offline rendering refused";
                return false;
            }
        }
        for (const Change& c : s_.changes) {
            const auto info = korvane_test::param_info(plugin_, *params, params::param_id(c.key));
            if (!info) {
                o.why = "no parameter " + c.key;
                return false;
            }
            change_infos_.push_back(*info);
        }
        if (!plugin_->activate(plugin_, s_.rate, 1, s_.block)) {
            o.why = "activation refused";
            return false;
        }
        active_ = true;
        host_.plugin = plugin_;
        host_.tail_ext = tail_;
        host_.told = tail_->get(plugin_);
        plugin_->start_processing(plugin_);
        processing_ = true;
        server_.start(plugin_);
        return true;
    }

    std::uint64_t blocks_for(double seconds) const {
        return std::max<std::uint64_t>(1, std::uint64_t(std::ceil(seconds * s_.rate / s_.block))) * s_.block;
    }

    // One block from frame `at`: the input up to `input_frames`, the chord (for a plug-in that takes notes) from
    // frame 0 to `notes_off`, the changes whose frames (change_at_) fall in it, and the transport.
    void step(std::uint64_t at, std::uint64_t input_frames, std::uint64_t notes_off) {
        const std::uint32_t b = s_.block;
        for (std::uint32_t i = 0; i < b; ++i) {
            const std::uint64_t k = at + i;
            float x = 0.0f;
            if (k < input_frames) {
                switch (s_.input) {
                    case Input::sine:
                        x = float(s_.level * std::sin(2.0 * std::numbers::pi * s_.hz * double(k) / s_.rate));
                        break;
                    case Input::impulse: x = k + 1 == input_frames ? float(s_.level) : 0.0f; break;
                    case Input::first_impulse: x = k == 0 ? float(s_.level) : 0.0f; break;
                    case Input::dc: x = float(s_.level); break;
                    case Input::noise: x = float(s_.level) * uniform_(noise_); break;
                    case Input::silence: break;
                }
            }
            io_.in_l[i] = key_.in_l[i] = x;
            io_.in_r[i] = key_.in_r[i] = s_.side ? -x : x;
        }
        // The block's events in time order: the chord's start and end, the changes due in it.
        struct Due {
            std::uint32_t time;
            int what;  // -1 notes on, -2 notes off, else the change's index
        };
        std::vector<Due> due;
        if (takes_notes_ && at == 0) due.push_back({0, -1});
        if (takes_notes_ && notes_off >= at && notes_off < at + b) due.push_back({std::uint32_t(notes_off - at), -2});
        for (std::size_t c = 0; c < s_.changes.size(); ++c) {
            if (change_at_[c] >= at && change_at_[c] < at + b) due.push_back({std::uint32_t(change_at_[c] - at), int(c)});
        }
        std::stable_sort(due.begin(), due.end(), [](const Due& x, const Due& y) { return x.time < y.time; });
        Events ev;
        const int chord[] = {48, 55, 60, 64};
        for (const Due& d : due) {
            if (d.what < 0) {
                for (int n : chord) ev.note(d.what == -1, n, d.time);
            } else {
                ev.param(change_infos_[std::size_t(d.what)], s_.changes[std::size_t(d.what)].value, d.time);
            }
        }
        clap_event_transport_t transport{};
        if (s_.tempo > 0.0) {
            const double seconds = double(at) / s_.rate;
            transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
            transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                              CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                              CLAP_TRANSPORT_IS_PLAYING;
            transport.tempo = s_.tempo;
            transport.song_pos_seconds = clap_sectime(std::llround(seconds * double(CLAP_SECTIME_FACTOR)));
            const double beats = seconds * s_.tempo / 60.0;
            transport.song_pos_beats = clap_beattime(std::llround(beats * double(CLAP_BEATTIME_FACTOR)));
            transport.bar_start = clap_beattime(std::llround(std::floor(beats / 4.0) * 4.0 * double(CLAP_BEATTIME_FACTOR)));
            transport.bar_number = std::int32_t(beats / 4.0);
            transport.tsig_num = 4;
            transport.tsig_denom = 4;
        }
        clap_audio_buffer_t ins[2] = {io_.in, key_.in};
        clap_process_t pr = korvane_test::process_block(io_, b, &ev.in);
        pr.steady_time = std::int64_t(at);
        pr.audio_inputs = ins;
        pr.audio_inputs_count = std::min<std::uint32_t>(inputs_, 2);
        pr.transport = s_.tempo > 0.0 ? &transport : nullptr;
        plugin_->process(plugin_, &pr);
        server_.after_call();
    }

    // The input, then silence for as long as the tail answers, counted from the input's end or from the end of
    // the block that carried the last change inside the tail (a host hears of that change, and the plug-in's
    // held tail runs from it), then a quarter of the tail more (at least half a second) that must stay below
    // -90 dBFS.
    Outcome ring() {
        Outcome o;
        const std::uint32_t b = s_.block;
        const std::uint64_t input_frames = blocks_for(s_.seconds);
        for (const Change& c : s_.changes) {
            change_at_.push_back(c.when == When::start ? 0 : c.when == When::stop ? input_frames - 1 : kNever);
        }
        std::uint64_t origin = input_frames;  // where the host's count of the tail starts
        std::uint64_t stop_at = 0;            // where the host stops playing; 0 until it has
        std::uint64_t end = 0;                // where the render ends
        std::uint64_t last_loud = input_frames;
        double after = 0.0;
        std::uint32_t t = 0;
        bool read = false;
        std::uint64_t endless_since = 0;  // the end of the block from which the tail has read endless
        for (std::uint64_t at = 0;; at += b) {
            if (stop_at && at >= end) break;
            step(at, input_frames, input_frames - 1);
            for (std::uint64_t f : change_at_) {
                if (f != kNever && f >= input_frames && f >= at && f < at + b) origin = at + b;
            }
            for (std::uint32_t i = 0; i < b; ++i) {
                const std::uint64_t k = at + i;
                const double v = std::max(std::abs(io_.out_l[i]), std::abs(io_.out_r[i]));
                if (k >= input_frames && v >= kSilent) last_loud = k + 1;
                if (stop_at && k >= stop_at) after = std::max(after, v);
            }
            if (at + b < input_frames || stop_at) continue;
            // The host knows the tail as the plug-in told it: `changed` is all a host may wait for.
            t = host_.told;
            if (!read) o.at_end = t >= kEndless ? std::numeric_limits<double>::infinity() : double(t) / s_.rate;
            if (t >= kEndless) {
                // While the host plays in real time a plug-in reports an endless tail for a moment after a
                // change, until its main thread has worked the new one out: a host plays on meanwhile. One that
                // serves it every n blocks gives it n blocks more (twice: an answer for values that have moved
                // on asks again); a main thread of its own gets the time a real-time block would give it.
                if (!endless_since) endless_since = at + b;
                if (s_.serving == korvane_test::Serving::own_thread) {
                    for (int w = 0; w < 200 && server_.pending(); ++w) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
                const double window = kWorkingOut * s_.rate +
                                      (s_.serving == korvane_test::Serving::every_nth ? 2.0 * s_.every * b : 0.0);
                if (double(at + b - endless_since) < window) continue;
                o.verdict = Verdict::endless;
                return o;
            }
            endless_since = 0;
            if (!read) {
                // The changes inside the tail, placed in the tail read at the input's end (none in a tail of 0).
                read = true;
                for (std::size_t c = 0; c < s_.changes.size(); ++c) {
                    if (s_.changes[c].when == When::tail && t > 0) {
                        change_at_[c] = input_frames + std::min<std::uint64_t>(
                                                           std::uint64_t(std::floor(s_.changes[c].fraction * double(t))), t - 1);
                    }
                }
            }
            const double tail_frames = double(t);
            const double watch = std::max(0.5 * s_.rate, 0.25 * tail_frames);
            if (double(origin) + tail_frames + watch > max_frames_) {
                o.verdict = Verdict::too_long;
                o.tail = tail_frames / s_.rate;
                return o;
            }
            bool pending = false;
            for (std::uint64_t f : change_at_) pending = pending || (f != kNever && f >= at + b);
            if (!pending && at + b - origin >= t) {
                stop_at = at + b;
                end = stop_at + std::uint64_t(std::ceil(watch));
            }
        }
        o.tail = double(t) / s_.rate;
        o.after_db = after > 0.0 ? 20.0 * std::log10(after) : -400.0;
        o.rang = double(last_loud - input_frames) / s_.rate;
        o.watched = double(end - input_frames) / s_.rate;
        o.not_finite = host_.not_finite;
        o.verdict = after < kSilent && !host_.not_finite ? Verdict::silent : Verdict::rang;
        return o;
    }

    // A silence run: zeros in for `seconds`, the changes at frame 0, in the middle or at their fraction of the
    // run; every sample out must stay below -120 dBFS.
    Outcome hush() {
        Outcome o;
        const std::uint32_t b = s_.block;
        const std::uint64_t frames = blocks_for(s_.seconds);
        for (const Change& c : s_.changes) {
            change_at_.push_back(c.when == When::start  ? 0
                                 : c.when == When::stop ? frames / 2
                                                        : std::min(frames - 1, std::uint64_t(c.fraction * double(frames))));
        }
        double loudest = 0.0;
        std::uint64_t last = 0;
        for (std::uint64_t at = 0; at < frames; at += b) {
            step(at, 0, frames / 2);
            for (std::uint32_t i = 0; i < b; ++i) {
                const double v = std::max(std::abs(io_.out_l[i]), std::abs(io_.out_r[i]));
                if (!(v < kQuiet)) last = at + i + 1;
                if (std::isfinite(v)) loudest = std::max(loudest, v);
                else host_.not_finite = true;
            }
        }
        const std::uint32_t t = tail_->get(plugin_);
        o.tail = t >= kEndless ? std::numeric_limits<double>::infinity() : double(t) / s_.rate;
        o.after_db = loudest > 0.0 ? 20.0 * std::log10(loudest) : -400.0;
        o.rang = double(last) / s_.rate;
        o.watched = double(frames) / s_.rate;
        o.not_finite = host_.not_finite;
        o.verdict = last == 0 && !host_.not_finite ? Verdict::silent : Verdict::rang;
        return o;
    }

    const Setting& s_;
    double max_frames_;
    Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_tail_t* tail_ = nullptr;
    bool takes_notes_ = false;
    std::uint32_t inputs_ = 0;
    std::vector<clap_param_info_t> change_infos_;
    std::vector<std::uint64_t> change_at_;  // each change's frame; kNever until placed, or where never sent
    bool active_ = false, processing_ = false;
    korvane_test::CallbackServer server_;
    korvane_test::StereoBuffers io_{s_.block};
    korvane_test::StereoBuffers key_{s_.block};
    std::minstd_rand noise_{std::uint32_t(s_.seconds * 1e6) + 17u};
    std::uniform_real_distribution<float> uniform_{-1.0f, 1.0f};
};

inline Outcome play(const Setting& s, double max_frames) { return Player(s, max_frames).play(); }

}  // namespace tail_sweep
