// The thread a host hears of a changed tail on. CLAP lets a plug-in call the host's tail `changed` only from the
// audio thread; a host that checks it (as the ecosystem's validator does) fails the plug-in otherwise. Every
// plug-in the factory lists is fuzzed with parameter changes as such a host does it: random values for random
// parameters, sent in process calls and in parameter flushes on a thread of their own, with the main thread's
// callback served between blocks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clap_abi.h"
#include "lib.h"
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

}  // namespace
