// The thread a host hears of a changed tail on. CLAP lets a plug-in call the host's tail `changed` only from the
// audio thread; a host that checks it (as the ecosystem's validator does) fails the plug-in otherwise. Every
// plug-in the factory lists is fuzzed with parameter changes as such a host does it: random values for random
// parameters, sent in process calls and in parameter flushes on a thread of their own, with the main thread's
// callback served between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clap_abi.h"
#include "dsp/factory.h"
#include "dsp/registry.h"
#include "lib.h"
#include "params.h"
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
    const clap_plugin_t* plugin_instance = nullptr;
    std::uint32_t tail_at_change = 0;  // what the plug-in's tail.get answered inside the last `changed`
    std::vector<std::string> wrong;  // one line per call made off the audio thread (it runs only audio calls)
    std::string plugin;
    bool callback_requested = false;

    ThreadHost() {
        host = korvane_test::plain_host(this, "thread check");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_TAIL) == 0 ? &static_cast<ThreadHost*>(h->host_data)->tail : nullptr;
        };
        host.request_callback = [](const clap_host_t* h) { static_cast<ThreadHost*>(h->host_data)->callback_requested = true; };
        tail.changed = [](const clap_host_t* h) {
            auto* self = static_cast<ThreadHost*>(h->host_data);
            ++self->changes;
            if (const clap_plugin_t* p = self->plugin_instance) {
                const auto* tail = static_cast<const clap_plugin_tail_t*>(p->get_extension(p, CLAP_EXT_TAIL));
                self->tail_at_change = tail ? tail->get(p) : 0;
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
        }
        audio.run([&] { plugin->stop_processing(plugin); });
        plugin->deactivate(plugin);
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }
    EXPECT_GT(host.changes, 0) << "no plug-in's tail changed: the fuzzing reached nothing";
    EXPECT_TRUE(host.wrong.empty()) << host.wrong.size() << " calls, the first: " << host.wrong.front();
}

// A parameter change that changes the tail reaches the host in the process call that carries it, and the tail
// the host then reads is already the new one: the tail the engine works out for the new values at the rate the
// plug-in was activated at, in frames, its latency added (endless as CLAP writes it). Each step of a case
// changes one value of the plug-in's defaults, the steps in turn.
TEST(TailThread, AChangedTailReachesTheHostAtOnceWithItsNewValue) {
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
        ASSERT_TRUE(params && latency) << c.id;
        ASSERT_TRUE(plugin->activate(plugin, kRate, 1, kFrames)) << c.id;
        audio.run([&] { plugin->start_processing(plugin); });
        host.plugin_instance = plugin;
        dsp::ParamMap values = dsp::default_params(c.id);
        for (const Step& step : c.steps) {
            clap_param_info_t info{};
            bool found = false;
            for (std::uint32_t i = 0; i < params->count(plugin) && !found; ++i) {
                found = params->get_info(plugin, i, &info) && info.id == params::param_id(step.key);
            }
            ASSERT_TRUE(found) << c.id << " " << step.key;
            const std::optional<double> before = dsp::tail_seconds(c.id, values, kRate);
            values[step.key] = step.value;
            const std::optional<double> seconds = dsp::tail_seconds(c.id, values, kRate);
            const std::uint32_t expected =
                seconds ? std::uint32_t(std::ceil(*seconds * kRate)) + latency->get(plugin) : kEndless;

            korvane_test::ParamEvents ev;
            ev.add(info, step.value, 0);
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
            const int changes = host.changes;
            audio.run([&] { plugin->process(plugin, &pr); });
            ASSERT_NE(before, seconds) << c.id << " " << step.key << ": a step that leaves the tail as it was";
            EXPECT_EQ(host.changes, changes + 1) << c.id << " " << step.key << " " << step.value;
            EXPECT_EQ(host.tail_at_change, expected) << c.id << " " << step.key << " " << step.value;
            const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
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

}  // namespace
