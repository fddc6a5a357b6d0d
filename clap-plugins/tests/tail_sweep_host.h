// The tail sweep's host: one setting (a plug-in's values, the rate, the host's tempo, an input and a change at its
// end) played through the plug-in's CLAP instance as a host plays it, and what came out after the input
// stopped, against the tail the plug-in reported. Used by tail_sweep_test.cpp only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "clap_abi.h"
#include "lib.h"
#include "params.h"
#include "support/clap_host.h"
#include "support/signal.h"

namespace tail_sweep {

enum class Input : std::uint8_t { sine, impulse, dc, noise };
inline constexpr const char* kInputNames[] = {"sine", "impulse", "dc", "noise"};

struct Value {
    std::string key;
    double value = 0.0;
};

// One setting: what the sweep draws and what a row of kHandPicked holds.
struct Setting {
    std::string id;
    double rate = 48000.0;
    double tempo = 0.0;  // the transport's tempo; 0: the host gives no transport
    Input input = Input::noise;
    double hz = 0.0;        // the sine's frequency
    double level = 0.5;     // the input's peak
    double seconds = 0.1;   // the input's length (an impulse sits on its last frame)
    std::uint32_t block = 256;
    bool side = false;             // the right channel inverted
    std::vector<Value> values;     // the host's values before activation, where they are not the defaults
    std::optional<Value> change;   // a value sent with the input's last frame
    std::uint64_t number = 0;      // its number in the draw (not part of a row)
};

// ---- the host ---------------------------------------------------------------------------------------------

struct Host {
    clap_host_t host{};
    clap_host_tail_t tail{};
    clap_host_log_t log{};
    clap_host_latency_t latency{};
    clap_host_params_t params{};
    bool callback = false;
    int restarts = 0;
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
        host.request_restart = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->restarts; };
        host.request_callback = [](const clap_host_t* h) { static_cast<Host*>(h->host_data)->callback = true; };
        tail.changed = [](const clap_host_t*) {};  // the tail is read after every block anyway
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

enum class Verdict : std::uint8_t { silent, rang, endless, too_long, restarted, unplayable };

struct Outcome {
    Verdict verdict = Verdict::unplayable;
    double tail = 0.0;       // the tail the host last read, latency included, in seconds
    double after_db = -400;  // the loudest sample from the host's stop on
    double rang = 0.0;       // seconds from the input's end to the last sample at -90 dBFS or above
    double watched = 0.0;    // seconds from the input's end to the end of the render
    bool not_finite = false;
    std::string why;
};

inline constexpr std::uint32_t kEndless = 2147483647u;
inline const double kSilent = korvane_test::db_to_lin(-90.0);

class Player {
public:
    Player(const Setting& s, double max_frames) : s_(s), max_frames_(max_frames) {}

    Outcome play() {
        Outcome o;
        const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        const std::string clap_id = "com.korvane." + s_.id;
        plugin_ = factory->create_plugin(factory, &host_.host, clap_id.c_str());
        if (!plugin_ || !plugin_->init(plugin_)) {
            o.why = "no such plug-in";
            return o;
        }
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TAIL));
        const auto* notes = static_cast<const clap_plugin_note_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_NOTE_PORTS));
        const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        if (!params || !tail || !ports) {
            o.why = "missing extensions";
            return o;
        }
        const bool takes_notes = notes && notes->count(plugin_, true) > 0;
        const std::uint32_t inputs = ports->count(plugin_, true);
        // The host's values, set while the plug-in is inactive.
        korvane_test::ParamEvents setup;
        for (const Value& v : s_.values) {
            const auto info = korvane_test::param_info(plugin_, *params, params::param_id(v.key));
            if (!info) {
                o.why = "no parameter " + v.key;
                return o;
            }
            setup.add(*info, v.value, 0);
        }
        params->flush(plugin_, &setup.in, korvane_test::event_sink());
        std::optional<clap_param_info_t> change_info;
        if (s_.change) {
            change_info = korvane_test::param_info(plugin_, *params, params::param_id(s_.change->key));
            if (!change_info) {
                o.why = "no parameter " + s_.change->key;
                return o;
            }
        }
        if (!plugin_->activate(plugin_, s_.rate, 1, s_.block)) {
            o.why = "activation refused";
            return o;
        }
        active_ = true;
        plugin_->start_processing(plugin_);
        processing_ = true;

        const std::uint32_t b = s_.block;
        const std::uint64_t input_frames =
            std::max<std::uint64_t>(1, std::uint64_t(std::ceil(s_.seconds * s_.rate / b))) * b;
        korvane_test::StereoBuffers io(b);
        korvane_test::StereoBuffers key(b);
        clap_audio_buffer_t ins[2] = {io.in, key.in};
        std::minstd_rand noise(std::uint32_t(s_.seconds * 1e6) + 17u);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        const int chord[] = {48, 55, 60, 64};
        std::uint64_t stop_at = 0;  // where the host stops playing; 0 until it has
        std::uint64_t end = 0;      // where the render ends
        std::uint64_t last_loud = input_frames;
        double after = 0.0;
        std::uint32_t t = 0;
        for (std::uint64_t at = 0;; at += b) {
            if (stop_at && at >= end) break;
            for (std::uint32_t i = 0; i < b; ++i) {
                const std::uint64_t k = at + i;
                float x = 0.0f;
                if (k < input_frames) {
                    switch (s_.input) {
                        case Input::sine:
                            x = float(s_.level * std::sin(2.0 * std::numbers::pi * s_.hz * double(k) / s_.rate));
                            break;
                        case Input::impulse: x = k + 1 == input_frames ? float(s_.level) : 0.0f; break;
                        case Input::dc: x = float(s_.level); break;
                        case Input::noise: x = float(s_.level) * uniform(noise); break;
                    }
                }
                io.in_l[i] = key.in_l[i] = x;
                io.in_r[i] = key.in_r[i] = s_.side ? -x : x;
            }
            Events ev;
            if (takes_notes && at == 0) {
                for (int n : chord) ev.note(true, n, 0);
            }
            if (at + b == input_frames) {
                if (takes_notes) {
                    for (int n : chord) ev.note(false, n, b - 1);
                }
                if (s_.change) ev.param(*change_info, s_.change->value, b - 1);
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
            clap_process_t pr = korvane_test::process_block(io, b, &ev.in);
            pr.steady_time = std::int64_t(at);
            pr.audio_inputs = ins;
            pr.audio_inputs_count = std::min<std::uint32_t>(inputs, 2);
            pr.transport = s_.tempo > 0.0 ? &transport : nullptr;
            const int restarts = host_.restarts;
            plugin_->process(plugin_, &pr);
            if (host_.callback) {
                host_.callback = false;
                plugin_->on_main_thread(plugin_);
            }
            if (host_.restarts != restarts) {
                o.verdict = Verdict::restarted;
                o.why = "the plug-in asked for a restart";
                return o;
            }
            for (std::uint32_t i = 0; i < b; ++i) {
                const std::uint64_t k = at + i;
                const double v = std::max(std::abs(io.out_l[i]), std::abs(io.out_r[i]));
                if (k >= input_frames && v >= kSilent) last_loud = k + 1;
                if (stop_at && k >= stop_at) after = std::max(after, v);
            }
            if (at + b < input_frames || stop_at) continue;
            t = tail->get(plugin_);
            if (t >= kEndless) {
                o.verdict = Verdict::endless;
                return o;
            }
            const std::uint64_t played = at + b - input_frames;
            // Past the tail the host stops; the render goes on to see what it would have cut.
            const double tail_frames = double(t);
            const double watch = std::max(0.5 * s_.rate, 0.25 * tail_frames);
            if (double(input_frames) + tail_frames + watch > max_frames_) {
                o.verdict = Verdict::too_long;
                o.tail = tail_frames / s_.rate;
                return o;
            }
            if (played >= t) {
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

    ~Player() {
        if (!plugin_) return;
        if (processing_) plugin_->stop_processing(plugin_);
        if (active_) plugin_->deactivate(plugin_);
        plugin_->on_main_thread(plugin_);
        plugin_->destroy(plugin_);
    }

private:
    const Setting& s_;
    double max_frames_;
    Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false, processing_ = false;
};

inline Outcome play(const Setting& s, double max_frames) { return Player(s, max_frames).play(); }

}  // namespace tail_sweep
