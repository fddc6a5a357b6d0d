// The thread a host hears of a changed tail on. CLAP lets a plug-in call the host's tail `changed` only from the
// audio thread; a host that checks it (as the ecosystem's validator does) fails the plug-in otherwise. Every
// plug-in the factory lists is fuzzed with parameter changes as such a host does it: random values for random
// parameters, sent in process calls and in parameter flushes on a thread of their own, with the main thread's
// callback served between blocks; the host reads `tail.get` now and then between blocks too, and never finds a
// tail longer than the last one it had unless `changed` came with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap_abi.h"
#include "desc.h"
#include "dsp/factory.h"
#include "dsp/registry.h"
#include "lib.h"
#include "params.h"
#include "support/alloc_count.h"
#include "support/clap_host.h"

namespace {

// One thread that runs what it is given, one job at a time, and waits for the next: the host's audio thread.
class AudioThread {
public:
    AudioThread() : worker_([this] { loop(); }) {}
    ~AudioThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    // Runs the job on the audio thread and returns once it has run.
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        wake_.notify_all();
        wake_.wait(lock, [this] { return !job_; });
    }
    std::thread::id id() const { return worker_.get_id(); }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            job_();
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stop_ = false;
    std::thread worker_;  // last: starts once the rest is built
};

// A host that offers the tail extension and writes down where each `changed` came from.
struct ThreadHost {
    clap_host_t host{};
    clap_host_tail_t tail{};
    std::thread::id audio;
    int changes = 0;
    std::uint64_t played = 0;            // frames the host has played (kept by the test)
    std::vector<std::uint64_t> changed_at;  // `played` at each `changed`
    std::vector<std::uint32_t> told_tails;  // and what tail.get answered inside it
    const clap_plugin_t* plugin_instance = nullptr;
    std::uint32_t tail_at_change = 0;  // what the plug-in's tail.get answered inside the last `changed`
    std::vector<std::string> wrong;  // one line per call made off the audio thread (it runs only audio calls)
    std::string plugin;
    std::atomic<bool> callback_requested{false};
    korvane_test::CallbackServer* server = nullptr;  // when set, it answers the callbacks
    int restarts = 0;  // restart requests, never served by this host itself
    std::uint32_t told = 0;  // the tail as a host that reads it only when told knows it (set at activation)

    ThreadHost() {
        changed_at.reserve(1 << 16);
        told_tails.reserve(1 << 16);  // the host's own bookkeeping must not count as the plug-in's allocations
        host = korvane_test::plain_host(this, "thread check");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_TAIL) == 0 ? &static_cast<ThreadHost*>(h->host_data)->tail : nullptr;
        };
        host.request_callback = [](const clap_host_t* h) {
            auto* self = static_cast<ThreadHost*>(h->host_data);
            self->callback_requested = true;
            if (self->server) self->server->requested();
        };
        host.request_restart = [](const clap_host_t* h) { ++static_cast<ThreadHost*>(h->host_data)->restarts; };
        tail.changed = [](const clap_host_t* h) {
            auto* self = static_cast<ThreadHost*>(h->host_data);
            ++self->changes;
            self->changed_at.push_back(self->played);
            if (const clap_plugin_t* p = self->plugin_instance) {
                const auto* tail = static_cast<const clap_plugin_tail_t*>(p->get_extension(p, CLAP_EXT_TAIL));
                self->tail_at_change = tail ? tail->get(p) : 0;
                self->told_tails.push_back(self->tail_at_change);
                self->told = self->tail_at_change;
            }
            if (std::this_thread::get_id() != self->audio) {
                self->wrong.push_back(self->plugin + ": tail changed off the audio thread");
            }
        };
    }
};

TEST(TailThread, AChangedTailReachesTheHostOnlyFromTheAudioThreadUnderParameterFuzzing) {
    constexpr std::uint32_t kFrames = 256;
    constexpr int kBlocks = 24;
    AudioThread audio;
    ThreadHost host;
    host.audio = audio.id();
    const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    std::mt19937 rng(73);
    std::vector<float> in_l(kFrames), in_r(kFrames), out_l(kFrames), out_r(kFrames);
    float* in_ptrs[2] = {in_l.data(), in_r.data()};
    float* out_ptrs[2] = {out_l.data(), out_r.data()};
    for (std::uint32_t p = 0; p < factory->get_plugin_count(factory); ++p) {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, p);
        host.plugin = d->id;
        const clap_plugin_t* plugin = factory->create_plugin(factory, &host.host, d->id);
        ASSERT_NE(plugin, nullptr) << d->id;
        ASSERT_TRUE(plugin->init(plugin)) << d->id;
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        ASSERT_NE(params, nullptr) << d->id;
        std::vector<clap_param_info_t> infos(params->count(plugin));
        for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_TRUE(params->get_info(plugin, i, &infos[i]));
        ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, kFrames)) << d->id;
        const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        ASSERT_NE(tail, nullptr) << d->id;
        // The host reads the tail at the activation, inside each `changed` and, one time in two, after a block.
        std::uint32_t held = tail->get(plugin);
        host.plugin_instance = plugin;
        int heard = host.changes;
        audio.run([&] { plugin->start_processing(plugin); });

        clap_audio_buffer_t in{}, out{};
        in.data32 = in_ptrs;
        in.channel_count = 2;
        out.data32 = out_ptrs;
        out.channel_count = 2;
        for (int block = 0; block < kBlocks; ++block) {
            korvane_test::ParamEvents ev;
            const int count = std::uniform_int_distribution<int>(1, 8)(rng);
            for (int k = 0; k < count && !infos.empty(); ++k) {
                const clap_param_info_t& info = infos[std::uniform_int_distribution<std::size_t>(0, infos.size() - 1)(rng)];
                ev.add(info, std::uniform_real_distribution<double>(info.min_value, info.max_value)(rng),
                       std::uint32_t(k) * (kFrames / 8));
            }
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                in_l[i] = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
                in_r[i] = in_l[i];
            }
            if (block % 3 == 2) {
                audio.run([&] { params->flush(plugin, &ev.in, &ev.out); });
            } else {
                clap_process_t pr{};
                pr.frames_count = kFrames;
                pr.steady_time = -1;
                pr.audio_inputs = &in;
                pr.audio_inputs_count = 1;
                pr.audio_outputs = &out;
                pr.audio_outputs_count = 1;
                pr.in_events = &ev.in;
                pr.out_events = &ev.out;
                audio.run([&] { plugin->process(plugin, &pr); });
            }
            // The host's main thread serves the callback the plug-in asked for, as a host does between blocks.
            if (host.callback_requested) {
                host.callback_requested = false;
                plugin->on_main_thread(plugin);
            }
            if (host.changes != heard) {
                heard = host.changes;
                held = host.told;
            }
            if (rng() % 2 == 0) {
                const std::uint32_t read = tail->get(plugin);
                EXPECT_LE(read, held) << d->id << " after block " << block << ": a longer tail not told";
                held = read;
            }
        }
        host.plugin_instance = nullptr;
        audio.run([&] { plugin->stop_processing(plugin); });
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }
    EXPECT_GT(host.changes, 0) << "no plug-in's tail changed: the fuzzing reached nothing";
    EXPECT_TRUE(host.wrong.empty()) << host.wrong.size() << " calls, the first: " << host.wrong.front();
}

// In offline rendering (an export: nothing waits for the audio thread, which works the tail out itself) a
// parameter change that changes the tail reaches the host in the process call that carries it, and the tail
// the host then reads is already the new one: the tail the engine works out for the new values at the rate the
// plug-in was activated at, in frames, its latency added (endless as CLAP writes it). A change that shortens it
// leaves the longer one in force (what the old settings put in the lines still plays, an endless one while the
// values glide) and tells the host nothing yet. Each step of a case changes one value of the plug-in's defaults, the steps in turn.
TEST(TailThread, OfflineAChangedTailReachesTheHostAtOnceWithItsNewValue) {
    constexpr std::uint32_t kFrames = 256;
    constexpr double kRate = 44100.0;
    constexpr std::uint32_t kEndless = 2147483647u;
    struct Step {
        const char* key;
        double value;
    };
    struct Case {
        const char* id;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"delay", {{"feedback", 0.9}, {"style", 3.0}, {"heads", 0.0}}},
        {"shimmer", {{"shimmer", 0.44}, {"shimmer", 0.2}, {"freeze", 1.0}, {"freeze", 0.0}}},
        {"phaser", {{"feedback", -0.9}, {"center_hz", 100.0}, {"stages", 12.0}}},
        {"reverb", {{"decay_s", 20.0}, {"algo", 0.0}}},
    };
    AudioThread audio;
    ThreadHost host;
    host.audio = audio.id();
    const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    std::vector<float> l(kFrames), r(kFrames);
    float* ptrs[2] = {l.data(), r.data()};
    for (const Case& c : cases) {
        const std::string clap_id = std::string("com.korvane.") + c.id;
        host.plugin = clap_id;
        const clap_plugin_t* plugin = factory->create_plugin(factory, &host.host, clap_id.c_str());
        ASSERT_NE(plugin, nullptr) << c.id;
        ASSERT_TRUE(plugin->init(plugin)) << c.id;
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        const auto* render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
        ASSERT_TRUE(params && latency && tail && render) << c.id;
        ASSERT_TRUE(render->set(plugin, CLAP_RENDER_OFFLINE)) << c.id;
        ASSERT_TRUE(plugin->activate(plugin, kRate, 1, kFrames)) << c.id;
        audio.run([&] { plugin->start_processing(plugin); });
        host.plugin_instance = plugin;
        dsp::ParamMap values = dsp::default_params(c.id);
        // The steps come a block apart, within one glide: each one's tail is that of every setting the glide
        // has passed through since the first.
        dsp::TailGlide glide;
        glide.start(values);
        std::uint32_t reported = tail->get(plugin);
        for (const Step& step : c.steps) {
            const std::optional<clap_param_info_t> info =
                korvane_test::param_info(plugin, *params, params::param_id(step.key));
            ASSERT_TRUE(info) << c.id << " " << step.key;
            const std::optional<double> before = dsp::tail_seconds(c.id, values, kRate);
            values[step.key] = step.value;
            glide.moved(step.key, step.value, std::uint64_t(dsp::TailGlide::kSeconds * kRate));
            const std::optional<double> seconds = dsp::tail_seconds(c.id, values, kRate);
            const std::optional<double> gliding = glide.tail_seconds(c.id, values, kRate, dsp::kDefaultTempo);
            const std::uint32_t now =
                gliding ? std::uint32_t(std::ceil(*gliding * kRate)) + latency->get(plugin) : kEndless;
            const bool longer = now > reported;
            const std::uint32_t expected = longer ? now : reported;
            reported = expected;

            korvane_test::ParamEvents ev;
            ev.add(*info, step.value, 0);
            clap_audio_buffer_t io{};
            io.data32 = ptrs;
            io.channel_count = 2;
            clap_process_t pr{};
            pr.frames_count = kFrames;
            pr.steady_time = -1;
            pr.audio_inputs = &io;
            pr.audio_inputs_count = 1;
            pr.audio_outputs = &io;
            pr.audio_outputs_count = 1;
            pr.in_events = &ev.in;
            pr.out_events = &ev.out;
            // Sound in, so that the lines hold what the earlier values played (a processor that holds nothing
            // takes new values at once).
            std::fill(l.begin(), l.end(), 0.1f);
            std::fill(r.begin(), r.end(), 0.1f);
            const int changes = host.changes;
            audio.run([&] { plugin->process(plugin, &pr); });
            ASSERT_NE(before, seconds) << c.id << " " << step.key << ": a step that leaves the tail as it was";
            EXPECT_EQ(host.changes, changes + (longer ? 1 : 0)) << c.id << " " << step.key << " " << step.value;
            if (longer) {
                EXPECT_EQ(host.tail_at_change, expected) << c.id << " " << step.key << " " << step.value;
            }
            EXPECT_EQ(tail->get(plugin), expected) << c.id << " " << step.key << " " << step.value;
        }
        host.plugin_instance = nullptr;
        audio.run([&] { plugin->stop_processing(plugin); });
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }
    EXPECT_TRUE(host.wrong.empty()) << host.wrong.size() << " calls, the first: " << host.wrong.front();
}

// One plug-in activated for a host that offers the tail extension, played in blocks on the host's audio thread,
// each block with its parameter values and the transport's tempo; the host's main thread serves the callback the
// plug-in asked for as `serving` says (by default between blocks). Offline, the host renders an export.
struct Played {
    static constexpr double kRate = 48000.0;
    enum class Mode { real_time, offline };

    AudioThread audio;
    ThreadHost host;
    korvane_test::CallbackServer server;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    Mode mode;
    std::uint32_t block_frames;
    korvane_test::StereoBuffers io{block_frames};  // a quiet level in: the lines hold sound
    std::size_t allocations = 0;  // on the audio thread, inside process
    std::uint64_t audio_rules = 0;  // tail rules worked out on the audio thread, inside process
    std::uint64_t main_rules = 0;   // and on the main thread, serving the callback (not counted on a thread of its own)
    bool processing = false;

    explicit Played(const char* id, Mode mode = Mode::offline, std::uint32_t frames = 256,
                    korvane_test::Serving serving = korvane_test::Serving::every_call, unsigned every = 1)
        : server(serving, every), mode(mode), block_frames(frames) {
        host.audio = audio.id();
        host.server = &server;
        std::fill(io.in_l.begin(), io.in_l.end(), 0.01f);
        std::fill(io.in_r.begin(), io.in_r.end(), 0.01f);
        const auto* factory =
            static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        const std::string clap_id = std::string("com.korvane.") + id;
        host.plugin = clap_id;
        plugin = factory->create_plugin(factory, &host.host, clap_id.c_str());
        EXPECT_TRUE(plugin && plugin->init(plugin)) << id;
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        if (mode == Mode::offline) {
            const auto* render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
            EXPECT_TRUE(render && render->set(plugin, CLAP_RENDER_OFFLINE)) << id;
        }
        start();
        server.start(plugin);
    }
    ~Played() {
        server.stop();
        stop();
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }

    // Activation and the start of processing, as a host does them; the host reads the tail then.
    void start() {
        EXPECT_TRUE(plugin->activate(plugin, kRate, 1, block_frames)) << host.plugin;
        host.told = tail->get(plugin);
        audio.run([&] { plugin->start_processing(plugin); });
        processing = true;
        host.plugin_instance = plugin;
    }
    void stop() {
        host.plugin_instance = nullptr;
        if (processing) audio.run([&] { plugin->stop_processing(plugin); });
        processing = false;
        plugin->deactivate(plugin);
    }
    // The restart the plug-in asked for, served as late as the host likes (many serve it when the transport
    // stops).
    void restart() {
        server.stop();
        stop();
        plugin->on_main_thread(plugin);
        start();
        server.start(plugin);
    }
    // The host stops processing (its transport stopped) but stays active: it may still flush.
    void stop_processing() {
        audio.run([&] { plugin->stop_processing(plugin); });
        processing = false;
    }
    // And starts it again.
    void start_processing() {
        audio.run([&] { plugin->start_processing(plugin); });
        processing = true;
    }
    // Deactivated (the host's project stopped, or a restart it serves): while inactive it may read `tail.get` and
    // flush values on its main thread.
    void deactivate() {
        server.stop();
        host.plugin_instance = nullptr;
        if (processing) stop_processing();
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
    }
    // And activated again at `rate`, processing; a host that `reads` reads the tail then, another keeps holding
    // what it read before.
    void activate_again(double rate, bool reads) {
        EXPECT_TRUE(plugin->activate(plugin, rate, 1, block_frames)) << host.plugin;
        if (reads) host.told = tail->get(plugin);
        host.plugin_instance = plugin;
        server.start(plugin);
        start_processing();
    }
    // A parameter flush while inactive, on the host's main thread.
    void flush_inactive(const std::vector<std::pair<const char*, double>>& values) {
        korvane_test::ParamEvents ev;
        for (const auto& [key, value] : values) ev.add(info(key), value, 0);
        params->flush(plugin, &ev.in, &ev.out);
    }
    // A restart served while processing is stopped: deactivated and activated again, not processing yet. The host
    // reads the tail at the activation.
    void reactivate() {
        server.stop();
        host.plugin_instance = nullptr;
        if (processing) stop_processing();
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
        EXPECT_TRUE(plugin->activate(plugin, kRate, 1, block_frames)) << host.plugin;
        host.told = tail->get(plugin);
        host.plugin_instance = plugin;
        server.start(plugin);
    }

    clap_param_info_t info(const char* key) const {
        const std::optional<clap_param_info_t> info = korvane_test::param_info(plugin, *params, params::param_id(key));
        if (!info) ADD_FAILURE() << key;
        return info.value_or(clap_param_info_t{});
    }

    // One block at the tempo (none: no transport), with the values set at its first frame.
    void block(std::optional<double> tempo, const std::vector<std::pair<const char*, double>>& values = {}) {
        korvane_test::ParamEvents ev;
        for (const auto& [key, value] : values) ev.add(info(key), value, 0);
        block(tempo, ev);
    }
    void block(std::optional<double> tempo, korvane_test::ParamEvents& ev) {
        clap_event_transport_t transport{};
        transport.header.size = sizeof transport;
        transport.header.type = CLAP_EVENT_TRANSPORT;
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = tempo.value_or(0.0);
        clap_process_t pr = korvane_test::process_block(io, block_frames, &ev.in);
        pr.steady_time = -1;
        pr.transport = tempo ? &transport : nullptr;
        audio.run([&] {
            const std::uint64_t rules = dsp::tail_rules_evaluated();
            korvane_test::AllocScope scope;
            plugin->process(plugin, &pr);
            allocations += scope.count() + scope.frees();
            audio_rules += dsp::tail_rules_evaluated() - rules;
        });
        host.played += block_frames;
        after_call();
    }
    // A parameter flush with these values (on the audio thread while active), no audio.
    void flush(const std::vector<std::pair<const char*, double>>& values = {}) {
        korvane_test::ParamEvents ev;
        for (const auto& [key, value] : values) ev.add(info(key), value, 0);
        audio.run([&] {
            korvane_test::AllocScope scope;
            params->flush(plugin, &ev.in, &ev.out);
            allocations += scope.count() + scope.frees();
        });
        after_call();
    }
    void after_call() {
        if (server.kind() == korvane_test::Serving::every_call) {
            serve();
        } else {
            server.after_call();
        }
    }
    // The host's main thread answers now (not while a main thread of its own runs).
    void serve() {
        host.callback_requested = false;
        const std::uint64_t rules = dsp::tail_rules_evaluated();
        server.serve();
        main_rules += dsp::tail_rules_evaluated() - rules;
    }

    std::uint32_t frames(const dsp::ParamMap& values, double tempo) const {
        const std::optional<double> s =
            dsp::tail_seconds(host.plugin.substr(desc::kIdPrefix.size()), values, kRate, tempo);
        return s ? std::uint32_t(std::ceil(*s * kRate)) : 2147483647u;
    }
};

// A value a host ramps from one end to the other.
struct Lane {
    const char* key;
    double from, to;
};

// The tail that covers every setting the glide has passed through, `values` the present ones, latency included.
std::uint32_t covered(const Played& p, dsp::TailGlide& glide, const char* id, const dsp::ParamMap& values) {
    const std::optional<double> s = glide.tail_seconds(id, values, Played::kRate, dsp::kDefaultTempo);
    return s ? std::uint32_t(std::ceil(*s * Played::kRate)) + p.latency->get(p.plugin) : 2147483647u;
}

// What a host that hears of the tail only through `changed` knows, checked after each audio call: never less than
// `tail.get` answers (a longer tail is told in the call that brings it), and a shorter tail told no sooner than
// 0.1 s of audio after the host last heard (`changed` at most 20 times a second). `at` names the call.
void expect_told(const Played& p, const std::string& at) {
    EXPECT_GE(p.host.told, p.tail->get(p.plugin)) << at << ": a longer tail not told";
    const std::vector<std::uint64_t>& when = p.host.changed_at;
    const std::vector<std::uint32_t>& what = p.host.told_tails;
    for (std::size_t i = 1; i < what.size() && i < when.size(); ++i) {
        if (what[i] < what[i - 1]) {
            EXPECT_GE(when[i] - when[i - 1], std::uint64_t(0.1 * Played::kRate))
                << at << ": a shorter tail told " << when[i] - when[i - 1] << " frames after the last";
        }
    }
}

// The tail follows the tempo the plug-in plays synced times at: a slower tempo that lengthens it reaches the host
// in the process call that brings it, and a faster one that shortens it only once the longer tail has played out
// (the repeats already in the lines still come round at the slow tempo's time). Without a transport the tempo
// is the processors' default. Nothing on the audio thread allocates or frees meanwhile.
TEST(TailThread, ATempoChangeReachesTheHostWithoutAllocating) {
    Played p("delay");
    dsp::ParamMap values = dsp::default_params("delay");
    values["sync"] = 1.0;
    values["feedback"] = 0.9;
    values["mix"] = 1.0;
    p.block(std::nullopt, {{"sync", 1.0}, {"feedback", 0.9}, {"mix", 1.0}});
    EXPECT_EQ(p.tail->get(p.plugin), p.frames(values, dsp::kDefaultTempo));
    int changes = p.host.changes;
    p.block(120.0);
    EXPECT_EQ(p.host.changes, changes);  // the default tempo: nothing new
    p.block(40.0);
    EXPECT_EQ(p.host.changes, changes + 1);
    EXPECT_EQ(p.host.tail_at_change, p.frames(values, 40.0));
    EXPECT_EQ(p.tail->get(p.plugin), p.frames(values, 40.0));
    changes = p.host.changes;
    p.block(240.0);
    EXPECT_EQ(p.host.changes, changes);
    EXPECT_EQ(p.tail->get(p.plugin), p.frames(values, 40.0));
    EXPECT_EQ(p.allocations, 0u);
    EXPECT_TRUE(p.host.wrong.empty());
}

// A shorter tail reaches the host once the values have glided there and the longer one, in force until then,
// has played out from there: in the first process call after it, with the new value.
TEST(TailThread, AShorterTailReachesTheHostOnceTheLongerOneHasPlayedOut) {
    Played p("delay");
    dsp::ParamMap values = dsp::default_params("delay");
    p.block(std::nullopt, {{"feedback", 0.9}, {"mix", 1.0}});
    values["feedback"] = 0.9;
    values["mix"] = 1.0;
    const std::uint32_t longer = p.frames(values, dsp::kDefaultTempo);
    ASSERT_EQ(p.tail->get(p.plugin), longer);
    const int changes = p.host.changes;
    p.block(std::nullopt, {{"feedback", 0.0}});
    values["feedback"] = 0.0;
    const std::uint32_t shorter = p.frames(values, dsp::kDefaultTempo);
    ASSERT_LT(shorter, longer);
    const auto glide = std::uint32_t(dsp::TailGlide::kSeconds * Played::kRate);
    std::uint32_t played = 0;
    while (p.host.changes == changes && played < glide + longer + 4 * p.block_frames) {
        EXPECT_EQ(p.tail->get(p.plugin), longer);
        p.block(std::nullopt);
        played += p.block_frames;
    }
    EXPECT_EQ(p.host.changes, changes + 1);
    EXPECT_EQ(p.host.tail_at_change, shorter);
    EXPECT_GE(played, glide + longer - p.block_frames);
    EXPECT_LE(played, glide + longer + p.block_frames);
    EXPECT_EQ(p.allocations, 0u);
    EXPECT_TRUE(p.host.wrong.empty());
}

// While values glide the tail is that of every setting on the way: a mix gliding to 0 as the feedback jumps up
// plays the loop it leaves at the new feedback, so the tail of the full mix at that feedback stays in force,
// though the settings it lands on play the dry input alone. Once the values have landed and that tail has played
// out from there, the present settings' takes over. Nothing on the audio thread allocates or frees meanwhile.
TEST(TailThread, AGlidingMixKeepsTheTailOfTheLoopItLeaves) {
    Played p("chorus");
    dsp::ParamMap values = dsp::default_params("chorus");
    values["mix"] = 1.0;
    values["feedback"] = 0.9;
    const std::uint32_t loop = p.frames(values, dsp::kDefaultTempo);
    values["mix"] = 0.0;
    ASSERT_EQ(p.frames(values, dsp::kDefaultTempo), 0u);
    p.block(std::nullopt, {{"mix", 1.0}});
    p.block(std::nullopt, {{"mix", 0.0}, {"feedback", 0.9}});
    const std::uint32_t gliding = p.tail->get(p.plugin);
    EXPECT_EQ(gliding, loop);
    const auto glide = std::uint32_t(dsp::TailGlide::kSeconds * Played::kRate);
    std::uint32_t played = 0;
    while (p.tail->get(p.plugin) == gliding && played < glide + gliding + 4 * p.block_frames) {
        p.block(std::nullopt);
        played += p.block_frames;
    }
    EXPECT_EQ(p.tail->get(p.plugin), 0u);
    EXPECT_GE(played, glide + gliding - p.block_frames);
    EXPECT_LE(played, glide + gliding + 2 * p.block_frames);
    EXPECT_EQ(p.allocations, 0u);
    EXPECT_TRUE(p.host.wrong.empty());
}

// Many values changed at once (a host setting a preset) are walked one at a time from the longest plain corner:
// a band switched on as the scale glides to exactly 0 keeps the band's ring, without allocating. A block plays
// first, so the bands hold sound when the values come.
TEST(TailThread, ManyValuesGlidingAtOnceKeepTheRingOnTheWayWithoutAllocating) {
    Played p("eq");
    p.block(std::nullopt);
    const std::vector<std::pair<const char*, double>> changes = {
        {"b1_on", 1.0}, {"b1_freq", 33.0}, {"b1_gain", 30.0}, {"b1_q", 40.0},
        {"b2_on", 1.0}, {"b2_gain", -30.0}, {"scale", 0.0}};
    dsp::ParamMap values = dsp::default_params("eq");
    for (const auto& [key, value] : changes) values[key] = value;
    values["scale"] = 1.0;
    const std::uint32_t band = p.frames(values, dsp::kDefaultTempo);
    values["scale"] = 0.0;
    ASSERT_LT(p.frames(values, dsp::kDefaultTempo), band / 100);
    p.block(std::nullopt, changes);
    EXPECT_GE(p.tail->get(p.plugin), band);
    EXPECT_EQ(p.allocations, 0u);
    EXPECT_TRUE(p.host.wrong.empty());
}

// The values a host automates: up to three of the plug-in's continuous ones (in table order), each ramped across
// its range and back in a cycle of `cycle` blocks, phase-shifted one from the next.
struct Automation {
    std::vector<clap_param_info_t> lanes;
    std::size_t cycle;

    Automation(const Played& p, std::size_t count, std::size_t cycle) : cycle(cycle) {
        for (std::uint32_t i = 0; i < p.params->count(p.plugin) && lanes.size() < count; ++i) {
            clap_param_info_t info{};
            if (!p.params->get_info(p.plugin, i, &info)) continue;
            if ((info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_READONLY)) || !(info.max_value > info.min_value)) continue;
            lanes.push_back(info);
        }
    }
    double value(std::size_t lane, std::size_t block) const {
        const clap_param_info_t& info = lanes[lane];
        const double phase = double((block + lane * cycle / 3) % cycle) / double(cycle);
        const double up = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
        return info.min_value + up * (info.max_value - info.min_value);
    }
};

// While the host plays in real time no tail rule runs on the audio thread, however the values move: every
// effect with three of its values ramping across their ranges in every 64-frame block (every tenth block
// through a parameter flush instead), the main thread serving the plug-in's callback between blocks, which is
// where the tails are worked out. Offline (an export), where the audio thread works them out itself, the same
// count sees them there.
TEST(TailThread, RealTimeNoTailRuleRunsOnTheAudioThreadWhileValuesAreAutomated) {
    std::uint64_t main_rules = 0;
    int effects = 0;
    for (const desc::Def& row : desc::rows()) {
        if (row.kind != desc::Kind::audio_effect) continue;
        ++effects;
        const std::string id(row.id_word);
        for (const Played::Mode mode : {Played::Mode::real_time, Played::Mode::offline}) {
            Played p(id.c_str(), mode, 64);
            const Automation lanes(p, 3, 96);
            ASSERT_FALSE(lanes.lanes.empty()) << id;
            const std::size_t blocks = mode == Played::Mode::real_time ? 240 : 12;
            for (std::size_t b = 0; b < blocks; ++b) {
                korvane_test::ParamEvents ev;
                for (std::size_t l = 0; l < lanes.lanes.size(); ++l) ev.add(lanes.lanes[l], lanes.value(l, b), 0);
                if (b % 10 == 9) {
                    p.audio.run([&] {
                        const std::uint64_t rules = dsp::tail_rules_evaluated();
                        p.params->flush(p.plugin, &ev.in, &ev.out);
                        p.audio_rules += dsp::tail_rules_evaluated() - rules;
                    });
                    p.serve();
                } else {
                    p.block(std::nullopt, ev);
                }
            }
            if (mode == Played::Mode::real_time) {
                EXPECT_EQ(p.audio_rules, 0u) << id;
                EXPECT_EQ(p.allocations, 0u) << id;
                main_rules += p.main_rules;
            } else {
                EXPECT_GT(p.audio_rules, 0u) << id;
            }
            EXPECT_TRUE(p.host.wrong.empty()) << id;
        }
    }
    EXPECT_GT(effects, 30);
    EXPECT_GT(main_rules, std::uint64_t(effects)) << "the tails were worked out nowhere";
}

// Values ramped in real time, one way or to and fro: at every block the tail the host reads covers every setting
// the values have passed through (dsp::TailGlide over what was sent), endless while the main thread has not yet
// worked out a tail for values outside the spans it answered for; the host hears of a new tail at most 20 times
// in any second; ramps that come back over the spans already answered for ask the main thread for nothing; and
// once the values rest, the tail is exactly that of those settings.
TEST(TailThread, RealTimeRampsKeepTheTailCoveredAndTellTheHostAtMost20TimesASecond) {
    struct Case {
        const char* id;
        std::vector<Lane> lanes;
        bool to_and_fro;  // up over a quarter of the ramp, down, up, down; else one way over the whole ramp
    };
    const Case cases[] = {
        {"delay", {{"feedback", 0.0, 0.9}}, false},
        {"delay", {{"feedback", 0.2, 0.95}, {"time_ms", 50.0, 900.0}, {"high_cut", 8000.0, 500.0}}, true},
        {"reverb", {{"decay_s", 0.5, 30.0}, {"size", 0.2, 1.0}, {"mix", 0.0, 1.0}}, false},
        {"chorus", {{"feedback", 0.0, 0.9}, {"mix", 1.0, 0.0}}, true},
        {"shifter", {{"shift_hz", -259.7, 200.0}, {"feedback", 0.5, 0.9}}, false},
        {"shifter", {{"feedback", 0.3, 0.9}}, true},
        {"eq", {{"b1_gain", 0.0, 24.0}, {"b1_q", 1.0, 30.0}}, true},
    };
    constexpr std::uint32_t kBlock = 128;
    const std::size_t ramp = std::size_t(1.6 * Played::kRate / kBlock);
    const std::size_t rest = std::size_t(0.4 * Played::kRate / kBlock);
    for (const Case& c : cases) {
        const std::string name = std::string(c.id) + (c.to_and_fro ? " to and fro" : " one way");
        Played p(c.id, Played::Mode::real_time, kBlock);
        ASSERT_NE(p.latency, nullptr);
        dsp::ParamMap values = dsp::default_params(c.id);
        dsp::TailGlide glide;
        glide.start(values);
        std::uint64_t main_rules_late = 0;
        std::uint32_t longest = 0;  // the longest tail of the settings passed through, block by block
        for (std::size_t b = 0; b < ramp + rest; ++b) {
            korvane_test::ParamEvents ev;
            if (b < ramp) {
                double x = double(b) / double(ramp - 1);
                if (c.to_and_fro) {
                    const double q = std::fmod(4.0 * x, 2.0);
                    x = std::min(q, 2.0 - q);
                }
                for (const Lane& lane : c.lanes) {
                    const double v = lane.from + x * (lane.to - lane.from);
                    ev.add(p.info(lane.key), v, 0);
                    values[lane.key] = v;
                    glide.moved(lane.key, v, 1);
                }
            }
            const std::uint64_t rules = p.main_rules;
            p.block(std::nullopt, ev);
            // The second up-and-down passes over spans answered for during the first.
            if (c.to_and_fro && b >= ramp / 2 + 4 && b < ramp) main_rules_late += p.main_rules - rules;
            const std::uint32_t covers = covered(p, glide, c.id, values);
            const std::uint32_t reported = p.tail->get(p.plugin);
            ASSERT_GE(reported, covers) << name << " at block " << b;
            expect_told(p, name + " at block " + std::to_string(b));
            longest = std::max(longest, covers);
            if (b + 1 == ramp + rest) {
                EXPECT_LE(reported, longest) << name;
            }
            if (c.to_and_fro && b >= ramp / 2 && b < ramp && covers < 2147483647u) {
                EXPECT_LT(reported, 2147483647u) << name << " at block " << b;
            }
        }
        EXPECT_EQ(main_rules_late, 0u) << name;
        EXPECT_GT(p.main_rules, 0u) << name;
        const auto second = std::uint64_t(Played::kRate);
        for (std::size_t i = 0; i < p.host.changed_at.size(); ++i) {
            std::size_t within = 0;
            for (std::size_t j = i; j < p.host.changed_at.size() && p.host.changed_at[j] < p.host.changed_at[i] + second; ++j) ++within;
            EXPECT_LE(within, 20u) << name << " from frame " << p.host.changed_at[i];
        }
        EXPECT_GT(p.host.changes, 0) << name;
        EXPECT_EQ(p.audio_rules, 0u) << name;
        EXPECT_EQ(p.allocations, 0u) << name;
        EXPECT_TRUE(p.host.wrong.empty()) << name;
    }
}

// In real time, a change that may lengthen the tail makes it endless in the call that carries it, and it stays
// endless for as long as the host's main thread has not served the plug-in's callback; from the block after it
// has, `tail.get` answers exactly the tail of the settings (the host hears of it no sooner than 0.1 s after it
// heard of the endless one). A value
// sent again unchanged, a faster tempo and a value moved back inside the settings answered for ask for nothing
// that lengthens the tail; a slower tempo, for a plug-in that plays synced times, does.
TEST(TailThread, RealTimeATailIsEndlessUntilTheMainThreadHasWorkedItOut) {
    constexpr std::uint32_t kEndless = 2147483647u;
    Played p("delay", Played::Mode::real_time, 256);
    const std::uint32_t blocks_per_gap = std::uint32_t(0.1 * Played::kRate) / p.block_frames + 1;
    const auto without_callback = [&](std::optional<double> tempo, std::vector<std::pair<const char*, double>> values) {
        korvane_test::ParamEvents ev;
        for (const auto& [key, value] : values) ev.add(p.info(key), value, 0);
        clap_process_t pr = korvane_test::process_block(p.io, p.block_frames, &ev.in);
        clap_event_transport_t transport{};
        transport.header.size = sizeof transport;
        transport.header.type = CLAP_EVENT_TRANSPORT;
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO;
        transport.tempo = tempo.value_or(0.0);
        pr.transport = tempo ? &transport : nullptr;
        p.audio.run([&] { p.plugin->process(p.plugin, &pr); });
        p.host.played += p.block_frames;
    };
    dsp::ParamMap values = dsp::default_params("delay");
    values["sync"] = 1.0;
    values["feedback"] = 0.9;
    values["mix"] = 1.0;
    p.block(120.0);  // sound in the lines first, so the changes below glide rather than land at once
    const std::uint32_t before = p.tail->get(p.plugin);
    ASSERT_LT(before, kEndless);
    int changes = p.host.changes;
    without_callback(120.0, {{"sync", 1.0}, {"feedback", 0.9}, {"mix", 1.0}});
    EXPECT_EQ(p.tail->get(p.plugin), kEndless);
    EXPECT_EQ(p.host.changes, changes + 1);
    EXPECT_TRUE(p.host.callback_requested);
    for (std::uint32_t b = 0; b < 2 * blocks_per_gap; ++b) without_callback(120.0, {});
    EXPECT_EQ(p.tail->get(p.plugin), kEndless) << "the main thread has not answered yet";
    p.serve();
    p.block(120.0);
    const std::uint32_t exact = p.frames(values, 120.0);
    EXPECT_EQ(p.tail->get(p.plugin), exact);
    EXPECT_EQ(p.host.changes, changes + 2);  // more than 0.1 s after it heard of the endless one
    EXPECT_EQ(p.host.tail_at_change, exact);

    // Nothing that lengthens it: no callback, no endless, nothing told.
    changes = p.host.changes;
    const std::uint64_t main_rules = p.main_rules;
    for (std::uint32_t b = 0; b < blocks_per_gap; ++b) {
        p.block(b % 2 ? 120.0 : 140.0, {{"feedback", 0.9}, {"mix", b % 2 ? 1.0 : 0.5}});
        EXPECT_EQ(p.tail->get(p.plugin), exact);
    }
    EXPECT_EQ(p.host.changes, changes);
    EXPECT_GT(p.main_rules, main_rules) << "the faster tempo and the mix's glide are worked out all the same";

    // A slower tempo lengthens the synced repeats.
    without_callback(60.0, {});
    EXPECT_EQ(p.tail->get(p.plugin), kEndless);
    p.serve();
    for (std::uint32_t b = 0; b <= blocks_per_gap; ++b) p.block(60.0);
    EXPECT_EQ(p.tail->get(p.plugin), p.frames(values, 60.0));
    EXPECT_EQ(p.audio_rules, 0u);
    EXPECT_EQ(p.allocations, 0u);
    EXPECT_TRUE(p.host.wrong.empty());
}

// Hosts that serve the plug-in's callback late (every few blocks), from a main thread of their own while it
// processes, or never, with values ramping up in every block or in steps a few blocks apart (so each answer is
// longer than the one before): at every block the tail covers every setting the values have passed through,
// endless until an answer for the values in force is in (an earlier answer, for settings already left behind, is
// never taken for it), and the host hears of it as above. Once the values rest and the callbacks are served, the
// tail is finite again.
TEST(TailThread, HostsThatServeLateReadATailThatCoversTheValuesInForce) {
    using korvane_test::Serving;
    struct Case {
        const char* id;
        std::vector<Lane> lanes;
        std::size_t step;  // the values move every `step` blocks
    };
    const Case cases[] = {
        {"delay", {{"feedback", 0.1, 0.9}, {"time_ms", 100.0, 900.0}}, 1},
        {"reverb", {{"decay_s", 0.5, 20.0}}, 1},
        {"reverb", {{"decay_s", 0.5, 20.0}}, 7},
        {"reverb", {{"decay_s", 0.5, 20.0}}, 40},  // more than 0.1 s apart: told endless, finite, endless again
    };
    struct Host {
        Serving serving;
        unsigned every;
    };
    const Host hosts[] = {{Serving::every_nth, 3}, {Serving::every_nth, 17}, {Serving::own_thread, 1}, {Serving::never, 1}};
    constexpr std::uint32_t kBlock = 128;
    const std::size_t ramp = std::size_t(0.8 * Played::kRate / kBlock);
    const std::size_t rest = std::size_t(0.3 * Played::kRate / kBlock);
    for (const Case& c : cases) {
        for (const Host& h : hosts) {
            std::string name = c.id;
            name.append(" in steps of ").append(std::to_string(c.step)).append(", served ").append(korvane_test::kServingNames[int(h.serving)]);
            if (h.serving == Serving::every_nth) name.append(" ").append(std::to_string(h.every));
            Played p(c.id, Played::Mode::real_time, kBlock, h.serving, h.every);
            p.block(std::nullopt);  // sound in the lines first: the values glide from their defaults
            dsp::ParamMap values = dsp::default_params(c.id);
            dsp::TailGlide glide;
            glide.start(values);
            for (std::size_t b = 0; b < ramp + rest; ++b) {
                korvane_test::ParamEvents ev;
                if (b < ramp && b % c.step == 0) {
                    const double x = double(b) / double(ramp - 1);
                    for (const Lane& lane : c.lanes) {
                        const double v = lane.from + x * (lane.to - lane.from);
                        ev.add(p.info(lane.key), v, 0);
                        values[lane.key] = v;
                        glide.moved(lane.key, v, 1);
                    }
                }
                p.block(std::nullopt, ev);
                ASSERT_GE(p.tail->get(p.plugin), covered(p, glide, c.id, values)) << name << " at block " << b;
                expect_told(p, name + " at block " + std::to_string(b));
                if (HasFailure()) return;
            }
            if (h.serving == Serving::never) {
                EXPECT_EQ(p.tail->get(p.plugin), 2147483647u) << name << ": no answer was ever served";
                continue;
            }
            // The host answers what is left and plays on: the answer for the values at rest is taken.
            p.server.stop();
            for (int b = 0; b < 8; ++b) {
                p.serve();
                p.block(std::nullopt);
            }
            EXPECT_LT(p.tail->get(p.plugin), 2147483647u) << name;
            EXPECT_EQ(p.allocations, 0u) << name;
            EXPECT_TRUE(p.host.wrong.empty()) << name;
        }
    }
}

// A host that moves values only through parameter flushes (its transport stopped, or it simply stopped calling
// process) and serves the callbacks: the reverb's decay stepped from 1 s to 5 s, one flush a step, each answer
// dropped as the next step moves past it. Once the flushes stop moving it and the last answer is in, `tail.get`
// answers the tail of 5 s (the longest the steps passed through), as a new instance at 5 s does, and the host
// was told of it: the limit of asks counted in audio time, which flushes do not carry, holds none of them back.
TEST(TailThread, AHostThatOnlyFlushesReadsAFiniteTailOnceItsCallbacksAreServed) {
    using korvane_test::Serving;
    struct Case {
        bool stops_processing;  // else it stays started and only stops calling process
        Serving serving;
    };
    const Case cases[] = {{true, Serving::every_call}, {false, Serving::every_call}, {true, Serving::own_thread},
                          {false, Serving::own_thread}};
    for (const Case& c : cases) {
        std::string name = c.stops_processing ? "stopped" : "started";
        name.append(", served ").append(korvane_test::kServingNames[int(c.serving)]);
        Played p("reverb", Played::Mode::real_time, 256, c.serving);
        p.block(std::nullopt, {{"decay_s", 1.0}});
        for (int b = 0; b < 4; ++b) p.block(std::nullopt);  // sound in the lines: the steps below glide
        if (c.stops_processing) p.stop_processing();
        for (const double decay : {2.0, 3.0, 4.0, 5.0}) p.flush({{"decay_s", decay}});
        dsp::ParamMap values = dsp::default_params("reverb");
        values["decay_s"] = 5.0;
        const std::uint32_t expected = p.frames(values, dsp::kDefaultTempo) + p.latency->get(p.plugin);
        // Empty flushes, as such a host sends them, until the answer is in (a main thread of its own answers
        // whenever it gets to it).
        for (int f = 0; f < 2000 && p.tail->get(p.plugin) != expected; ++f) {
            if (c.serving == Serving::own_thread) std::this_thread::sleep_for(std::chrono::microseconds(200));
            p.flush();
        }
        EXPECT_EQ(p.tail->get(p.plugin), expected) << name;
        p.flush();
        EXPECT_EQ(p.host.told, expected) << name;
        EXPECT_EQ(p.allocations, 0u) << name;
        EXPECT_TRUE(p.host.wrong.empty()) << name;
    }
}

// A value that changes the latency while active (the flanger's through-zero mode) makes the plug-in ask for a
// restart, which many hosts serve only when the transport stops. Until then the host hears of the longer tail
// all the same, in the call that brings it, and a host that plays on after the input for as long as it was last
// told cuts nothing: from there on, over a quarter of the tail (at least half a second), the output stays below
// -90 dBFS. When the restart is served at last, the tail read at activation is that of the values in force.
TEST(TailThread, ALongerTailReachesTheHostWhileARestartIsPending) {
    using korvane_test::Serving;
    for (const Serving serving : {Serving::every_call, Serving::every_nth}) {
        const std::string name = korvane_test::kServingNames[int(serving)];
        Played p("flanger", Played::Mode::real_time, 256, serving, 5);
        dsp::ParamMap values = dsp::default_params("flanger");
        values["feedback"] = 0.9;
        p.block(std::nullopt, {{"feedback", 0.9}});
        std::uint64_t frame = 0;
        const auto sound = [&] {
            for (std::uint32_t i = 0; i < p.block_frames; ++i, ++frame) {
                const float x = float(0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * double(frame) / Played::kRate));
                p.io.in_l[i] = p.io.in_r[i] = x;
            }
        };
        const std::uint64_t input = std::uint64_t(0.25 * Played::kRate);
        while (frame < input / 2) {
            sound();
            p.block(std::nullopt);
        }
        const int changes = p.host.changes;
        const std::uint32_t before = p.tail->get(p.plugin);
        ASSERT_EQ(before, p.frames(values, dsp::kDefaultTempo)) << name;
        sound();
        p.block(std::nullopt, {{"through_zero", 1.0}});
        // Structural: the processor takes it through the main thread, which the host serves when it serves.
        for (int b = 0; b < 12 && p.host.restarts == 0; ++b) {
            sound();
            p.block(std::nullopt);
            if (p.server.kind() == Serving::every_nth && b % 5 == 4) p.serve();
        }
        ASSERT_GT(p.host.restarts, 0) << name << ": the latency did not change";
        EXPECT_GT(p.host.changes, changes) << name;
        while (frame < input) {
            sound();
            p.block(std::nullopt);
            expect_told(p, name + " at frame " + std::to_string(frame));
        }
        // The host plays silence for the tail it was last told, which may still change meanwhile.
        std::fill(p.io.in_l.begin(), p.io.in_l.end(), 0.0f);
        std::fill(p.io.in_r.begin(), p.io.in_r.end(), 0.0f);
        std::uint64_t played = 0;
        while (played < p.host.told && p.host.told < 2147483647u) {
            p.block(std::nullopt);
            played += p.block_frames;
            expect_told(p, name + " in the tail at " + std::to_string(played));
        }
        ASSERT_LT(p.host.told, 2147483647u) << name;
        values["through_zero"] = 1.0;
        EXPECT_GE(p.host.told, p.frames(values, dsp::kDefaultTempo) + p.latency->get(p.plugin)) << name;
        EXPECT_GT(p.host.told, before) << name;
        const auto watch = std::uint64_t(std::max(0.5 * Played::kRate, 0.25 * double(p.host.told)));
        float loudest = 0.0f;
        for (std::uint64_t w = 0; w < watch; w += p.block_frames) {
            p.block(std::nullopt);
            for (std::uint32_t i = 0; i < p.block_frames; ++i) {
                loudest = std::max({loudest, std::abs(p.io.out_l[i]), std::abs(p.io.out_r[i])});
            }
        }
        EXPECT_LT(loudest, 3.16e-5f) << name << ": sound after the tail the host was told";
        p.restart();
        EXPECT_EQ(p.tail->get(p.plugin), p.frames(values, dsp::kDefaultTempo) + p.latency->get(p.plugin)) << name;
        EXPECT_GT(p.latency->get(p.plugin), 0u) << name;
        EXPECT_EQ(p.allocations, 0u) << name;
        EXPECT_TRUE(p.host.wrong.empty()) << name;
    }
}

// The reverb, the delay and the EQ take a value at once, with the tail of the new value alone, only while they
// hold nothing at all: fed on either channel alone, they hold what it put in, and a value that shortens the tail
// leaves the longer one in force while that plays out. Fed nothing, the shorter tail is theirs at once.
TEST(TailThread, AnEffectFedOnOneChannelKeepsTheTailOfWhatItHolds) {
    struct Case {
        const char* id;
        std::vector<std::pair<const char*, double>> longer;
        std::pair<const char*, double> shorter;
    };
    const Case cases[] = {
        {"reverb", {{"decay_s", 20.0}}, {"decay_s", 0.3}},
        {"delay", {{"feedback", 0.9}, {"mix", 1.0}}, {"feedback", 0.0}},
        {"eq", {{"b1_on", 1.0}, {"b1_freq", 33.0}, {"b1_gain", 30.0}, {"b1_q", 40.0}}, {"b1_on", 0.0}},
    };
    enum class Fed { left, right, both, none };
    constexpr const char* kFed[] = {"left", "right", "both", "none"};
    for (const Case& c : cases) {
        for (const Fed fed : {Fed::left, Fed::right, Fed::both, Fed::none}) {
            const std::string name = std::string(c.id) + " fed " + kFed[int(fed)];
            Played p(c.id, Played::Mode::offline, 256);
            for (std::uint32_t i = 0; i < p.block_frames; ++i) {
                const float x = i == 0 ? 0.5f : 0.0f;
                p.io.in_l[i] = fed == Fed::left || fed == Fed::both ? x : 0.0f;
                p.io.in_r[i] = fed == Fed::right || fed == Fed::both ? x : 0.0f;
            }
            p.block(std::nullopt, c.longer);
            const std::uint32_t longer = p.tail->get(p.plugin);
            std::fill(p.io.in_l.begin(), p.io.in_l.end(), 0.0f);
            std::fill(p.io.in_r.begin(), p.io.in_r.end(), 0.0f);
            p.block(std::nullopt, {c.shorter});
            dsp::ParamMap values = dsp::default_params(c.id);
            for (const auto& [key, value] : c.longer) values[key] = value;
            values[c.shorter.first] = c.shorter.second;
            const std::uint32_t shorter = p.frames(values, dsp::kDefaultTempo) + p.latency->get(p.plugin);
            ASSERT_LT(shorter + p.block_frames, longer) << name;
            if (fed == Fed::none) {
                EXPECT_EQ(p.tail->get(p.plugin), shorter) << name;
            } else {
                EXPECT_GE(p.tail->get(p.plugin), longer - p.block_frames) << name;
            }
        }
    }
}

// Whatever the host heard of last, a tail longer than that reaches it in the call that brings it; only a shorter
// one waits until 0.1 s after the last `changed`. A flush made while processing is stopped tells the host its
// tail; an activation's tail is read then, though the plug-in told another before it (a host need not read it).
// Each plug-in whose tail one value lengthens: processing stops and a flush sets the shorter value (a second flush,
// once the host has served the callback, tells the host its finite tail), then less than 0.1 s of audio after
// processing starts again the longer one comes as an event (for the delay: the flushes at frame 39936, the event at
// 44000, 48 kHz, blocks of 1024), in real time and offline. And after an activation: the host
// serves no callback, so the longer value moved in real time left it told an endless tail (where the value
// glides), then it served a restart at the stopped transport and read the activation's finite tail, and the flush
// and the event follow as above (each move endless again, as no answer ever comes). After every call the host
// holds at least the tail `tail.get` answers; offline, where the tail is exact at once, it is told in the call
// that carries the event.
// Plug-ins whose tail one value lengthens, and the shorter and longer value.
struct LongerCase {
    const char* id;
    const char* key;
    double shorter, longer;
};
constexpr LongerCase kLongerCases[] = {
    {"chorus", "delay_ms", 10.0, 40.0}, {"chorus", "feedback", 0.2, 0.9},   {"tubeeq", "high_boost_db", 3.0, 12.0},
    {"shimmer", "decay_s", 10.0, 40.0}, {"voice", "voice", 1.0, 3.0},        {"tune", "voice", 1.0, 3.0},
    {"delay", "feedback", 0.6, 0.9},
};

TEST(TailThread, ALongerTailIsToldAtOnceWhateverTheHostHeardJustBefore) {
    using Case = LongerCase;
    enum class Before { flush, flush_offline, activation };
    constexpr std::uint32_t kBlock = 1024;
    constexpr std::uint64_t kStop = 39 * kBlock, kEvent = 44000, kEnd = 46 * kBlock;
    for (const Case& c : kLongerCases) {
        dsp::ParamMap shorter = dsp::default_params(c.id), longer = shorter;
        shorter[c.key] = c.shorter;
        longer[c.key] = c.longer;
        for (Before before : {Before::flush, Before::flush_offline, Before::activation}) {
            const std::string name = std::string(c.id) + " " + c.key + (before == Before::flush ? ", after a flush"
                                                                       : before == Before::flush_offline
                                                                           ? ", after a flush, offline"
                                                                           : ", after an activation");
            using korvane_test::Serving;
            Played p(c.id, before == Before::flush_offline ? Played::Mode::offline : Played::Mode::real_time, kBlock,
                     before == Before::activation ? Serving::never : Serving::every_call);
            ASSERT_LT(p.frames(shorter, dsp::kDefaultTempo), p.frames(longer, dsp::kDefaultTempo)) << name;
            const auto told = [&](const std::string& at) {
                EXPECT_GE(p.host.told, p.tail->get(p.plugin)) << name << ", " << at << ": a longer tail not told";
                return p.host.told >= p.tail->get(p.plugin);
            };
            if (before == Before::activation) p.block(std::nullopt, {{c.key, c.longer}});
            while (p.host.played < kStop) p.block(std::nullopt);
            p.stop_processing();
            if (before == Before::activation) {
                const std::uint32_t before_restart = p.host.told;
                p.reactivate();
                EXPECT_LE(p.host.told, before_restart) << name;
            }
            p.flush({{c.key, c.shorter}});
            if (!told("after the flush")) continue;
            // The host flushes again once it has served the callback, and hears of the answer: a finite tail.
            p.flush();
            if (!told("after the second flush")) continue;
            if (before != Before::activation) {
                ASSERT_LT(p.host.told, 2147483647u) << name;
            }
            p.start_processing();
            while (p.host.played < kEnd) {
                korvane_test::ParamEvents ev;
                const bool carries = p.host.played <= kEvent && kEvent < p.host.played + kBlock;
                if (carries) ev.add(p.info(c.key), c.longer, std::uint32_t(kEvent - p.host.played));
                p.block(std::nullopt, ev);
                if (!told("at frame " + std::to_string(p.host.played))) break;
                if (carries && before == Before::flush_offline) {
                    // `changed_at` holds the frame the call began at.
                    EXPECT_EQ(p.host.changed_at.back(), p.host.played - kBlock) << name << ": not told in its call";
                    EXPECT_EQ(p.host.told, p.tail->get(p.plugin)) << name;
                }
            }
            EXPECT_EQ(p.allocations, 0u) << name;
            EXPECT_TRUE(p.host.wrong.empty()) << name;
        }
    }
}

// A host may read `tail.get` whenever it likes between calls, not only inside `changed`, and hold what it read.
// A flush made while processing is stopped tells it an endless tail (the value still in flight); once processing
// starts again the answer lands and `tail.get` answers the finite tail, which waits out the 0.1 s before it is
// told, and a host that reads it meanwhile holds it. Then the longer value comes as an event (as above: the flush
// at frame 39936, the event at 44000, 48 kHz, blocks of 1024). Whatever the host read last, a tail longer than
// that comes with `changed` in the call that brings it: no read ever finds a tail longer than the last one the
// host had, read on its own or inside `changed`. Hosts read after each call with a drawn chance (seeded), and
// one after every call; that one holds the finite tail when the event comes, so it hears of the longer tail in
// the call that carries the event, and of its finite answer as the shorter tail it is, 0.1 s after that.
TEST(TailThread, AHostThatReadsTheTailWheneverItLikesHearsOfEveryLongerOne) {
    constexpr std::uint32_t kEndless = 2147483647u;
    constexpr std::uint32_t kBlock = 1024;
    constexpr std::uint64_t kStop = 39 * kBlock, kEvent = 44000, kEnd = 52 * kBlock;
    constexpr std::uint64_t kCarrier = kEvent / kBlock * kBlock;  // where the call that carries the event begins
    struct Reader {
        unsigned seed;  // 0: reads after every call
        double chance;
    };
    const Reader readers[] = {{0, 1.0}, {1, 0.5}, {2, 0.5}, {3, 0.25}, {4, 0.75}};
    int after_endless = 0;  // cases whose flush told an endless tail, for the host that reads after every call
    for (const LongerCase& c : kLongerCases) {
        for (const Reader& r : readers) {
            const std::string name = std::string(c.id) + " " + c.key + ", reads " +
                                     (r.seed ? "drawn from seed " + std::to_string(r.seed) : std::string("always"));
            Played p(c.id, Played::Mode::real_time, kBlock);
            std::mt19937 draw(r.seed);
            std::bernoulli_distribution reads(r.chance);
            std::uint32_t held = p.host.told;  // read at the activation
            int heard = p.host.changes;
            std::uint64_t at = 0;  // where the last call began (a flush: where the host stopped)
            std::optional<std::uint32_t> held_at_event;
            // After each call: what the host read inside `changed`, then a read of its own if it reads now.
            const auto after = [&](const std::string& call) {
                if (p.host.changes != heard) {
                    heard = p.host.changes;
                    held = p.host.told;
                }
                if (!reads(draw)) return true;
                const std::uint32_t read = p.tail->get(p.plugin);
                const bool told = read <= held;
                EXPECT_TRUE(told) << name << ", after " << call << " at frame " << at << ": read " << read
                                  << " while holding " << held << ", a longer tail not told";
                held = read;
                return told;
            };
            while (p.host.played < kStop) {
                at = p.host.played;
                p.block(std::nullopt);
                if (!after("a block")) break;
            }
            p.stop_processing();
            at = p.host.played;
            const int before_flush = p.host.changes;
            p.flush({{c.key, c.shorter}});
            // Where the shorter value is the default (the voices) the flush moves nothing and tells nothing.
            const bool told_endless = p.host.changes == before_flush + 1 && p.host.told == kEndless;
            if (!after("the flush")) continue;
            p.start_processing();
            bool held_each = true;
            while (p.host.played < kEnd && held_each) {
                korvane_test::ParamEvents ev;
                at = p.host.played;
                const bool carries = at <= kEvent && kEvent < at + kBlock;
                if (carries) {
                    held_at_event = held;
                    ev.add(p.info(c.key), c.longer, std::uint32_t(kEvent - at));
                }
                p.block(std::nullopt, ev);
                held_each = after(carries ? "the block that carries the event" : "a block");
            }
            if (r.seed == 0 && told_endless) {
                ++after_endless;
                // It read the finite tail of the shorter value, so the call that carries the event tells it.
                ASSERT_TRUE(held_at_event) << name;
                EXPECT_LT(*held_at_event, kEndless) << name;
                ASSERT_FALSE(p.host.changed_at.empty()) << name;
                const auto told_at = std::find(p.host.changed_at.begin(), p.host.changed_at.end(), kCarrier);
                EXPECT_NE(told_at, p.host.changed_at.end()) << name << ": not told in the call that carries the event";
                EXPECT_EQ(p.host.told, p.tail->get(p.plugin)) << name << ": the longer value's own tail not told";
                EXPECT_LT(p.host.told, kEndless) << name;
            }
            EXPECT_EQ(p.allocations, 0u) << name;
            EXPECT_TRUE(p.host.wrong.empty()) << name;
        }
    }
    EXPECT_EQ(after_endless, 5) << "the chorus, the tube EQ, the shimmer and the delay are each told an endless tail by the flush";
}

// A host may hold any `tail.get` answer it read, before an activation too, and read nothing at the activation: a
// tail longer than the one it holds reaches it in the call that brings it, the first call after that activation
// included. The host serves no callback until the longer value's event has told it an endless tail, then serves it:
// from the next block `tail.get` answers the finite tail, not told yet (a shorter one waits 0.1 s). The host reads
// that answer in the last block of the activation, or once it has deactivated; while inactive it flushes the
// shorter value; it activates again, reads nothing, and its first block carries the longer value again, which
// makes the tail endless until the main thread has worked it out.
TEST(TailThread, ATailReadBeforeAnActivationIsHeldAcrossIt) {
    constexpr std::uint32_t kEndless = 2147483647u;
    constexpr std::uint32_t kBlock = 1024;
    int checked = 0;
    for (const LongerCase& c : kLongerCases) {
        for (bool while_inactive : {false, true}) {
            const std::string name =
                std::string(c.id) + " " + c.key + (while_inactive ? ", read while inactive" : ", read while active");
            Played p(c.id, Played::Mode::real_time, kBlock, korvane_test::Serving::never);
            p.block(std::nullopt);
            p.block(std::nullopt, {{c.key, c.longer}});
            if (p.host.told != kEndless) continue;  // told a finite tail at once: nothing shorter to hold
            p.serve();
            p.block(std::nullopt);
            std::uint32_t held = kEndless;
            if (!while_inactive) held = p.tail->get(p.plugin);
            p.deactivate();
            if (while_inactive) held = p.tail->get(p.plugin);
            ASSERT_LT(held, kEndless) << name << ": no finite answer once the callback was served";
            ++checked;
            p.host.told = held;
            p.flush_inactive({{c.key, c.shorter}});
            p.activate_again(Played::kRate, false);
            const int before = p.host.changes;
            p.block(std::nullopt, {{c.key, c.longer}});
            const std::uint32_t now = p.tail->get(p.plugin);
            ASSERT_GT(now, held) << name << ": the first block brings no longer tail";
            EXPECT_EQ(p.host.changes, before + 1) << name << ": not told in the first call after the activation";
            EXPECT_GE(p.host.told, now) << name << ": holds " << p.host.told << " while the tail is " << now;
            EXPECT_TRUE(p.host.wrong.empty()) << name;
        }
    }
    EXPECT_GE(checked, 8) << "too few plug-ins were told an endless tail";
}

}  // namespace
