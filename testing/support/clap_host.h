// What the project's hosts (the test host, the GUI host, tests and benchmarks) share when they call a plug-in:
// the host record as they start it, stereo buffers, and event lists. Depends on the CLAP declarations only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "clap_abi.h"

namespace korvane_test {

// The host record: this ABI version, a name, no extensions, every request ignored. Each host then sets what it
// offers and what it counts.
inline clap_host_t plain_host(void* data, const char* name) {
    clap_host_t h{};
    h.clap_version = CLAP_VERSION_INIT;
    h.host_data = data;
    h.name = name;
    h.vendor = "Korvane";
    h.url = "";
    h.version = "1";
    h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    h.request_restart = [](const clap_host_t*) {};
    h.request_process = [](const clap_host_t*) {};
    h.request_callback = [](const clap_host_t*) {};
    return h;
}

// When a host answers the plug-in's request_callback on its main thread. CLAP leaves it to the host: after every
// audio call (the kindest, and what most tests do), after every n-th, from a main thread of its own that answers
// while the plug-in processes (a host's UI thread), or never.
enum class Serving : std::uint8_t { every_call, every_nth, own_thread, never };
inline constexpr const char* kServingNames[] = {"every_call", "every_nth", "own_thread", "never"};

// The host's main thread as far as the plug-in's callbacks go: `requested` is the host's request_callback,
// `after_call` follows each of the host's audio calls. Used in place.
class CallbackServer {
public:
    // `n`: every_nth's count of audio calls.
    explicit CallbackServer(Serving kind = Serving::every_call, unsigned n = 1) : kind_(kind), n_(std::max(n, 1u)) {}
    ~CallbackServer() { stop(); }
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;

    // [any thread] The host's request_callback.
    void requested() noexcept { pending_.store(true, std::memory_order_release); }
    // The plug-in to serve, once it is created; own_thread's thread starts answering.
    void start(const clap_plugin_t* plugin) {
        plugin_ = plugin;
        if (kind_ != Serving::own_thread || thread_.joinable()) return;
        stop_.store(false, std::memory_order_release);
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_acquire)) {
                if (!serve()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    // own_thread's thread stops: the caller is the host's main thread again (to deactivate or destroy).
    void stop() {
        if (!thread_.joinable()) return;
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    // After each of the host's audio calls, on the thread that made it.
    void after_call() {
        ++calls_;
        if (kind_ == Serving::every_call || (kind_ == Serving::every_nth && calls_ % n_ == 0)) serve();
    }
    // The main thread answers now if the plug-in asked; whether it did. Not while own_thread's thread runs.
    bool serve() {
        if (!plugin_ || !pending_.exchange(false, std::memory_order_acq_rel)) return false;
        plugin_->on_main_thread(plugin_);
        return true;
    }
    bool pending() const noexcept { return pending_.load(std::memory_order_acquire); }
    Serving kind() const noexcept { return kind_; }
    unsigned every() const noexcept { return n_; }

private:
    Serving kind_;
    unsigned n_;
    std::uint64_t calls_ = 0;
    const clap_plugin_t* plugin_ = nullptr;
    std::atomic<bool> pending_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Stereo input and output channels of `frames` frames, and the audio buffer records that point at them. Used in
// place: the records point into the object.
struct StereoBuffers {
    std::vector<float> in_l, in_r, out_l, out_r;
    float* ins[2];
    float* outs[2];
    clap_audio_buffer_t in{};
    clap_audio_buffer_t out{};

    explicit StereoBuffers(std::size_t frames)
        : in_l(frames), in_r(frames), out_l(frames), out_r(frames), ins{in_l.data(), in_r.data()},
          outs{out_l.data(), out_r.data()} {
        in.data32 = ins;
        in.channel_count = 2;
        out.data32 = outs;
        out.channel_count = 2;
    }
    StereoBuffers(const StereoBuffers&) = delete;
    StereoBuffers& operator=(const StereoBuffers&) = delete;
};

// An input event list with no events, and an output list that takes everything.
inline const clap_input_events_t* no_events() {
    static const clap_input_events_t none{
        nullptr, [](const clap_input_events_t*) { return 0u; },
        [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};
    return &none;
}
inline const clap_output_events_t* event_sink() {
    static const clap_output_events_t sink{
        nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    return &sink;
}

// The process record of one block of `frames` frames of `io` (at most its size), with `in` as the block's events
// and an output list that takes everything.
inline clap_process_t process_block(StereoBuffers& io, std::uint32_t frames,
                                    const clap_input_events_t* in = no_events()) {
    clap_process_t pr{};
    pr.frames_count = frames;
    pr.audio_inputs = &io.in;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &io.out;
    pr.audio_outputs_count = 1;
    pr.in_events = in;
    pr.out_events = event_sink();
    return pr;
}

// A host's parameter events for one process or flush call, and an output list that takes everything. Used in
// place: the lists point at the object.
struct ParamEvents {
    std::vector<clap_event_param_value_t> events;
    clap_input_events_t in{this,
                           [](const clap_input_events_t* l) {
                               return std::uint32_t(static_cast<const ParamEvents*>(l->ctx)->events.size());
                           },
                           [](const clap_input_events_t* l, std::uint32_t i) {
                               return &static_cast<const ParamEvents*>(l->ctx)->events[i].header;
                           }};
    clap_output_events_t out{this, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

    ParamEvents() = default;
    ParamEvents(const ParamEvents&) = delete;
    ParamEvents& operator=(const ParamEvents&) = delete;

    // The value for the parameter `info` describes, at frame `time` of the call.
    void add(const clap_param_info_t& info, double value, std::uint32_t time = 0) {
        clap_event_param_value_t e{};
        e.header.size = sizeof e;
        e.header.time = time;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = info.id;
        e.cookie = info.cookie;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        events.push_back(e);
    }
};

// The info of the plug-in's parameter with the id `id` (params::param_id of its key); none when it has none.
inline std::optional<clap_param_info_t> param_info(const clap_plugin_t* plugin, const clap_plugin_params_t& params,
                                                   clap_id id) {
    clap_param_info_t info{};
    for (std::uint32_t i = 0; i < params.count(plugin); ++i) {
        if (params.get_info(plugin, i, &info) && info.id == id) return info;
    }
    return std::nullopt;
}

}  // namespace korvane_test
