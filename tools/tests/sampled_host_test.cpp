// The sampled player through the unpinned bundle and the test host, as a user meets a broken instrument package:
// why it is silent, or why a key plays its neighbour's sample, reaches the host's log as one warning per load,
// not once per rebuilt processor.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "dsp/factory.h"
#include "host/bundle.h"
#include "host/session.h"
#include "state.h"
#include "support/clap_host.h"
#include "support/give_up.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SampledHost : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-sampled-host-" + std::to_string(getpid()));
    std::unique_ptr<host::Bundle> bundle;

    void SetUp() override {
        fs::create_directories(folder / "library");
        // An empty library: the instance's own first instrument is none of the test's packages.
        setenv("KORVANE_INSTRUMENTS_DIR", (folder / "library").c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
        unsetenv("KORVANE_INSTRUMENTS_DIR");
    }

    static std::string saved(const fs::path& package) {
        return state::Saved::make("com.korvane.sampled", dsp::default_params("sampled"),
                                  nlohmann::json{{"instrument", package.string()}}.dump())
            .encode();
    }

    // The host's log lines that name `what`, once the player has had `settle` to report (the load runs on its
    // own thread; the wait ends as soon as a line is there).
    static std::vector<std::string> lines_naming(const host::Session& s, const std::string& what,
                                                 std::chrono::seconds settle) {
        const auto give_up = std::chrono::steady_clock::now() + settle;
        std::vector<std::string> found;
        for (;;) {
            found.clear();
            for (const auto& line : s.log_lines())
                if (line.find(what) != std::string::npos) found.push_back(line);
            if (!found.empty() || std::chrono::steady_clock::now() > give_up) return found;
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST_F(SampledHost, ABrokenPackageIsExplainedInTheHostLogOncePerLoad) {
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<std::string> expected;  // parts of the one warning
    };
    const std::string zone = R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav"}},)"
                             R"({"files":{"main":"gone.wav"}},{"files":{"main":"empty.wav"}}]}]})";
    const Case cases[] = {
        {"missing and empty samples", R"({"articulations":[{"id":"s","kind":"sustain","zones":[)" + zone + "]}]}",
         {"has 2 problems", "gone.wav: cannot open ", "empty.wav: unsupported audio file: the file is empty"}},
        {"an empty manifest", "", {"cannot be played: ", "instrument.json is not a valid instrument"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path package = folder / ("package-" + std::to_string(n++));
        fs::create_directories(package);
        std::ofstream(package / "instrument.json") << c.manifest;
        ASSERT_TRUE(assets::write_wav((package / "a.wav").string(), {std::vector<float>(4800, 0.25f)}, 16, 48000).ok());
        std::ofstream(package / "empty.wav").flush();

        std::string error;
        auto s = host::Session::create(*bundle, "sampled", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->load_state(saved(package)));
        ASSERT_TRUE(s->activate(48000, 512));
        const std::vector<float> quiet(4800, 0.0f);
        s->render(quiet, quiet, {}, host::RenderOptions{});
        auto lines = lines_naming(*s, package.string(), 60s);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_TRUE(lines[0].starts_with("warning: korvane: sampled: the instrument " + package.string())) << lines[0];
        for (const auto& part : c.expected) EXPECT_NE(lines[0].find(part), std::string::npos) << c.what << ": " << lines[0];

        // The same state again and a new rate: new processors, and the second rate a new load with its own report.
        ASSERT_TRUE(s->load_state(saved(package)));
        s->render(quiet, quiet, {}, host::RenderOptions{});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(lines_naming(*s, package.string(), 0s).size(), 1u) << c.what << ": reported again without a new load";
        s->deactivate();
        ASSERT_TRUE(s->activate(44100, 512));
        s->render(quiet, quiet, {}, host::RenderOptions{});
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (lines_naming(*s, package.string(), 0s).size() < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(lines_naming(*s, package.string(), 0s).size(), 2u) << c.what;
    }
}

// A host whose log, called off its main thread, hands the line to the main thread and waits until the main
// thread has taken it (as a host that shows its log in its window may). Called on the main thread, it keeps the
// line at once.
struct MainThreadLog {
    std::thread::id main;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;  // lines handed over by other threads, not taken yet
    std::uint64_t handed = 0, taken = 0;
    std::vector<std::string> lines;  // every line the main thread has
    clap_host_log_t log{[](const clap_host_t* h, clap_log_severity, const char* msg) {
        auto* self = static_cast<MainThreadLog*>(h->host_data);
        std::unique_lock lock(self->mutex);
        if (std::this_thread::get_id() == self->main) {
            self->lines.emplace_back(msg ? msg : "");
            return;
        }
        const std::uint64_t ticket = ++self->handed;
        self->waiting.emplace_back(msg ? msg : "");
        self->changed.notify_all();
        // Bounded only so that a deadlocked run unwinds at last: far beyond the test's give-up.
        self->changed.wait_for(lock, 90s, [&] { return self->taken >= ticket; });
    }};
    clap_host_t host{};

    MainThreadLog() {
        host = korvane_test::plain_host(this, "waiting-log-host");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            return id && !std::strcmp(id, CLAP_EXT_LOG) ? &static_cast<MainThreadLog*>(h->host_data)->log : nullptr;
        };
    }
    // [main thread] Takes the lines handed over so far, which lets their callers return.
    void serve() {
        std::lock_guard lock(mutex);
        for (auto& line : waiting) lines.push_back(std::move(line));
        waiting.clear();
        taken = handed;
        changed.notify_all();
    }
    // [main thread] Whether a line naming `what` is waiting to be taken, waiting for one until `deadline`.
    bool waiting_for(const std::string& what, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] {
            return std::any_of(waiting.begin(), waiting.end(),
                               [&](const std::string& l) { return l.find(what) != std::string::npos; });
        });
    }
    // [main thread] Serves the log until the main thread has a line naming `what`, or until `deadline`.
    bool has(const std::string& what, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            serve();
            {
                std::lock_guard lock(mutex);
                for (const auto& l : lines)
                    if (l.find(what) != std::string::npos) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
};

bool load_into(const clap_plugin_t* p, const std::string& bytes) {
    struct In {
        const std::string* data;
        std::size_t at = 0;
    } in{&bytes};
    const clap_istream_t stream{&in, [](const clap_istream_t* s, void* buf, std::uint64_t n) -> std::int64_t {
                                    auto* self = static_cast<In*>(s->ctx);
                                    n = std::min<std::uint64_t>(n, self->data->size() - self->at);
                                    std::memcpy(buf, self->data->data() + self->at, n);
                                    self->at += n;
                                    return std::int64_t(n);
                                }};
    const auto* st = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
    return st && st->load(p, &stream);
}

// A load's report reaches a host whose log waits for its main thread while that main thread loads another
// instrument into the same player (whose problems the cache already knows, so its report goes to the log from
// the main thread): neither waits for the other.
TEST_F(SampledHost, ALoadReportReachesALogThatWaitsForTheMainThreadWhileItLoadsAnother) {
    // Everything the host's main thread touches is owned by it and the test together: a run that hangs leaves it
    // behind, and it may still be running after the test has returned.
    struct World {
        std::shared_ptr<host::Bundle> bundle;
        MainThreadLog host;
        fs::path first, second;  // two packages, each with a missing sample
        std::vector<std::string> failures;
    };
    auto world = std::make_shared<World>();
    world->bundle = std::move(bundle);
    int n = 0;
    for (fs::path* package : {&world->first, &world->second}) {
        *package = folder / ("problem-" + std::to_string(n++));
        fs::create_directories(*package);
        std::ofstream(*package / "instrument.json")
            << R"({"articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],)"
               R"("rr":[{"files":{"main":"a.wav"}},{"files":{"main":"gone.wav"}}]}]}]}]})";
        ASSERT_TRUE(assets::write_wav((*package / "a.wav").string(), {std::vector<float>(4800, 0.25f)}, 16, 48000).ok());
    }

    const bool returned = korvane_test::returns_within(20s, [world] {
        World& w = *world;
        w.host.main = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + 15s;  // well inside the give-up
        const clap_plugin_factory_t* factory = w.bundle->plugin_factory();
        auto make = [&](const fs::path& package) -> const clap_plugin_t* {
            const clap_plugin_t* p = factory->create_plugin(factory, &w.host.host, "com.korvane.sampled");
            if (!p || !p->init(p) || !load_into(p, saved(package)) || !p->activate(p, 48000, 1, 512)) {
                w.failures.push_back("cannot start a player on " + package.string());
                if (p) p->destroy(p);
                return nullptr;
            }
            return p;
        };
        // One player loads the second package, so that the cache knows it and its report.
        const clap_plugin_t* other = make(w.second);
        if (other && !w.host.has(w.second.string(), deadline))
            w.failures.push_back("the second package's load was never reported");
        // Another player's load of the first package reports off the main thread and waits for it...
        const clap_plugin_t* player = make(w.first);
        if (player && !w.host.waiting_for(w.first.string(), deadline))
            w.failures.push_back("the first package's load was never reported");
        // ...which meanwhile loads the second package into that player, and then serves the log.
        if (player && !load_into(player, saved(w.second))) w.failures.push_back("the second state was refused");
        if (player && !w.host.has(w.first.string(), deadline))
            w.failures.push_back("the first package's report never reached the main thread");
        for (const clap_plugin_t* p : {player, other}) {
            if (!p) continue;
            p->deactivate(p);
            p->destroy(p);
        }
        w.host.serve();
    });
    ASSERT_TRUE(returned) << "the load's report and the main thread wait for each other";
    EXPECT_TRUE(world->failures.empty()) << world->failures.front();
    std::size_t second_reports = 0;
    for (const auto& line : world->host.lines) second_reports += line.find(world->second.string()) != std::string::npos;
    EXPECT_EQ(second_reports, 2u) << "each player reports the second package's problems once";
}

}  // namespace
