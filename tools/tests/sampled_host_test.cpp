// The sampled player through the unpinned bundle and the test host, as a user meets a broken instrument package:
// why it is silent, or why a key plays its neighbour's sample, reaches the host's log as one warning per load,
// not once per rebuilt processor.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

    // The host's log lines that name `what`, once the player has had `settle` to report. The load runs on its
    // own thread and its report reaches the log on the main thread, in a callback the player asks for while it
    // plays: the session plays a short quiet block (serving the callbacks) before each look, and the wait ends
    // as soon as a line is there.
    static std::vector<std::string> lines_naming(host::Session& s, const std::string& what,
                                                 std::chrono::seconds settle) {
        const auto give_up = std::chrono::steady_clock::now() + settle;
        const std::vector<float> quiet(512, 0.0f);
        std::vector<std::string> found;
        for (;;) {
            s.render(quiet, quiet, {}, host::RenderOptions{});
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
        for (int i = 0; i < 20; ++i) lines_naming(*s, package.string(), 0s);  // time for a second report to come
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

// An instrument with nothing to play says so in the host's log, once: what is missing and where it looked. Each
// starts as a new instance does, from an empty content folder, with a pack address nothing answers at (the drum
// sampler's starter kit cannot come either); a note plays silence.
TEST_F(SampledHost, AnInstrumentWithNothingToPlaySaysWhatIsMissingAndWhereItLooked) {
    const fs::path library = folder / "library", nowhere = folder / "nowhere", kits = folder / "kits";
    fs::create_directories(kits);
    fs::create_directories(library / "group" / "not-a-package");  // a folder without instrument.json is none
    setenv("KORVANE_KITS_DIR", kits.c_str(), 1);
    setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/packs/", 1);
    const struct Case {
        const char* what;
        std::string id;
        fs::path instruments;
        std::string state;  // loaded before activation; empty: the instance's own start
        std::string says;   // the one warning, whole, or its beginning when `ends` is given
        std::string ends{};  // the end of the warning, the reason between the two varying with the system
    } cases[] = {
        {"an empty instruments folder", "sampled", library, "",
         "warning: korvane: sampled: the instruments folder " + library.string() +
             " has no instrument to play (it holds no instrument package: a folder with an instrument.json, in it or "
             "in a folder in it); the state names none, so every note stays silent"},
        {"no instruments folder", "sampled", nowhere, "",
         "warning: korvane: sampled: the instruments folder " + nowhere.string() +
             " has no instrument to play (it is not there); the state names none, so every note stays silent"},
        {"a state naming an instrument not installed", "sampled", library,
         saved(folder / "moved" / "fluid-grand"),
         "warning: korvane: sampled: the instrument " + (folder / "moved" / "fluid-grand").string() +
             " that the state names is not installed (its folder " + (folder / "moved" / "fluid-grand").string() +
             " is not there, and the instruments folder " + library.string() +
             " holds no instrument whose id or name is 'fluid-grand'); its notes stay silent, and the state keeps "
             "the instrument for when it is back"},
        // No state was loaded: the line is the starter pack's download, which fails, with the reason between.
        {"the drum sampler without kits", "gravlok", library, "",
         "warning: korvane: gravlok: the starter pack velvet-shed could not be downloaded (",
         "); its pads stay silent until a kit is installed in the kits folder " + kits.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("KORVANE_INSTRUMENTS_DIR", c.instruments.c_str(), 1);
        std::string error;
        auto s = host::Session::create(*bundle, c.id, error);
        ASSERT_TRUE(s) << error;
        if (!c.state.empty()) {
            ASSERT_TRUE(s->load_state(c.state));
        }
        ASSERT_TRUE(s->activate(48000, 512));
        const std::vector<float> quiet(4800, 0.0f);
        host::ScriptEvent note;
        note.kind = host::ScriptEvent::Kind::note_on;
        note.note = 36;
        note.value = 1.0;
        const host::RenderResult played = s->render(quiet, quiet, {note}, host::RenderOptions{});
        EXPECT_EQ(*std::max_element(played.left.begin(), played.left.end()), 0.0f);
        lines_naming(*s, "korvane: ", 60s);  // a line made on another thread (a download's end) comes late
        for (int i = 0; i < 10; ++i) s->render(quiet, quiet, {}, host::RenderOptions{});  // any second line's time
        const std::vector<std::string> lines = s->log_lines();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no line" : lines[0] + "\n" + lines.back());
        if (c.ends.empty()) {
            EXPECT_EQ(lines[0], c.says);
        } else {
            EXPECT_TRUE(lines[0].starts_with(c.says) && lines[0].ends_with(c.ends)) << lines[0];
            EXPECT_GT(lines[0].size(), c.says.size() + c.ends.size()) << "no reason: " << lines[0];
        }
        s->deactivate();
    }
    unsetenv("KORVANE_KITS_DIR");
    unsetenv("KORVANE_PACKS_URL");
}

// A host whose log, called off its main thread, hands the line to the main thread and waits until the main
// thread has taken it (as a host that shows its log in its window may). Called on the main thread, it keeps the
// line at once, noting whether it came inside on_main_thread. The main thread serves the plug-in's callback
// requests and plays blocks itself, as an offline render may.
struct MainThreadLog {
    struct Line {
        std::string text;
        bool in_callback = false;  // written inside on_main_thread
    };
    std::thread::id main;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;  // lines handed over by other threads, not taken yet
    std::uint64_t handed = 0, taken = 0;
    std::vector<Line> lines;  // every line the main thread has
    bool in_callback = false;
    std::atomic<bool> callback_requested{false};
    clap_host_log_t log{[](const clap_host_t* h, clap_log_severity, const char* msg) {
        auto* self = static_cast<MainThreadLog*>(h->host_data);
        std::unique_lock lock(self->mutex);
        if (std::this_thread::get_id() == self->main) {
            self->lines.push_back({msg ? msg : "", self->in_callback});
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
        host.request_callback = [](const clap_host_t* h) {
            static_cast<MainThreadLog*>(h->host_data)->callback_requested.store(true);
        };
    }
    // [main thread] Takes the lines handed over so far, which lets their callers return, and makes the callback
    // the plug-in asked for.
    void serve(const clap_plugin_t* p) {
        {
            std::lock_guard lock(mutex);
            for (auto& line : waiting) lines.push_back({std::move(line), false});
            waiting.clear();
            taken = handed;
            changed.notify_all();
        }
        if (p && callback_requested.exchange(false)) {
            in_callback = true;
            p->on_main_thread(p);
            in_callback = false;
        }
    }
    std::vector<Line> naming(const std::string& what) {
        std::lock_guard lock(mutex);
        std::vector<Line> found;
        for (const auto& l : lines)
            if (l.text.find(what) != std::string::npos) found.push_back(l);
        return found;
    }
    bool waiting_for(const std::string& what) {
        std::lock_guard lock(mutex);
        return std::any_of(waiting.begin(), waiting.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    }
    std::uint64_t handed_over() {
        std::lock_guard lock(mutex);
        return handed;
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

// One block of silence, with no events.
void play_block(const clap_plugin_t* p) {
    korvane_test::StereoBuffers buffers(256);
    const clap_process_t pr = korvane_test::process_block(buffers, 256);
    p->process(p, &pr);
}

// With a host whose log waits for its main thread, nothing the host's main thread asks of a player waits for a
// load's report: an offline activation waits for the load alone, and a player destroyed while its load reports
// (or still loads) goes at once. Reports made off the main thread reach the log through on_main_thread; a
// player that finds a load's report in the cache writes it straight to the log.
TEST_F(SampledHost, AHostLogThatWaitsForItsMainThreadIsNeverWaitedFor) {
    // Everything the host's main thread touches is owned by it and the test together: a run that hangs leaves it
    // behind, and it may still be running after the test has returned.
    struct World {
        std::shared_ptr<host::Bundle> bundle;
        MainThreadLog host;
        fs::path offline, reporting, loading;  // a package per player, each with a missing sample
        std::vector<std::string> failures;
    };
    auto world = std::make_shared<World>();
    world->bundle = std::move(bundle);
    int n = 0;
    for (fs::path* package : {&world->offline, &world->reporting, &world->loading}) {
        *package = folder / ("problem-" + std::to_string(n++));
        fs::create_directories(*package);
        std::string rr = R"({"files":{"main":"gone.wav"}})";
        // The last package's load takes a while: many names of one long file.
        const int files = package == &world->loading ? 64 : 1;
        for (int i = 0; i < files; ++i) {
            const std::string name = "a" + std::to_string(i) + ".wav";
            if (i == 0) {
                const std::vector<float> tone(std::size_t(files == 1 ? 4800 : 44100 * 4), 0.25f);
                ASSERT_TRUE(assets::write_wav((*package / name).string(), {tone}, 16, 44100).ok());
            } else {
                fs::create_hard_link(*package / "a0.wav", *package / name);
            }
            rr += R"(,{"files":{"main":")" + name + R"("}})";
        }
        std::ofstream(*package / "instrument.json")
            << R"({"articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],)"
               R"("rr":[)" << rr << "]}]}]}]}";
    }

    const bool returned = korvane_test::returns_within(20s, [world] {
        World& w = *world;
        w.host.main = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + 15s;  // well inside the give-up
        const clap_plugin_factory_t* factory = w.bundle->plugin_factory();
        auto make = [&](const fs::path& package, bool offline) -> const clap_plugin_t* {
            const clap_plugin_t* p = factory->create_plugin(factory, &w.host.host, "com.korvane.sampled");
            if (!p || !p->init(p)) {
                w.failures.push_back("cannot create a player for " + package.string());
                return nullptr;
            }
            const auto* render = static_cast<const clap_plugin_render_t*>(p->get_extension(p, CLAP_EXT_RENDER));
            if ((offline && !(render && render->set(p, CLAP_RENDER_OFFLINE))) || !load_into(p, saved(package)) ||
                !p->activate(p, 48000, 1, 256) || !p->start_processing(p)) {
                w.failures.push_back("cannot start a player on " + package.string());
                p->destroy(p);
                return nullptr;
            }
            return p;
        };
        auto end = [](const clap_plugin_t* p) {
            p->stop_processing(p);
            p->deactivate(p);
            p->destroy(p);
        };

        // A player whose load's report is on its way when the host closes it: the report waits for the host's
        // main thread, which is in destroy.
        if (const clap_plugin_t* p = make(w.reporting, false)) {
            while (!w.host.waiting_for(w.reporting.string()) && !w.host.callback_requested.load() &&
                   std::chrono::steady_clock::now() < deadline) {
                play_block(p);
                std::this_thread::sleep_for(1ms);
            }
            end(p);
        }
        // A player destroyed while it still loads.
        if (const clap_plugin_t* p = make(w.loading, false)) end(p);

        // An offline activation waits for the load, whose report then reaches the log on the main thread as the
        // host plays.
        const clap_plugin_t* offline = make(w.offline, true);
        while (offline && w.host.naming(w.offline.string()).empty() && std::chrono::steady_clock::now() < deadline) {
            play_block(offline);
            w.host.serve(offline);
            std::this_thread::sleep_for(1ms);
        }
        // A second player of the same package finds the report in the cache and writes it at once.
        if (const clap_plugin_t* again = make(w.offline, true)) end(again);
        if (offline) end(offline);
        w.host.serve(nullptr);
        // Closed here, by the host's main thread: a bundle closed later on this thread, when the test has moved
        // on, would stop the next test's loads.
        w.bundle.reset();
    });
    ASSERT_TRUE(returned) << "the host's main thread waits for a load's report";
    EXPECT_TRUE(world->failures.empty()) << world->failures.front();
    EXPECT_EQ(world->host.handed_over(), 0u) << "the host's log was called off its main thread";
    EXPECT_EQ(world->host.naming(world->reporting.string()).size(), 1u)
        << "the report on its way when the player was destroyed was lost";
    const auto lines = world->host.naming(world->offline.string());
    ASSERT_EQ(lines.size(), 2u) << "each player reports the load once";
    EXPECT_TRUE(lines[0].in_callback) << "the loader's report came outside on_main_thread";
    EXPECT_FALSE(lines[1].in_callback) << "the cache's report waited for a callback";
    EXPECT_NE(lines[0].text.find("gone.wav: cannot open "), std::string::npos) << lines[0].text;
}

}  // namespace
