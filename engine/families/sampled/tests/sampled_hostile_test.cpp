// The instrument loader against hostile packages and an unloading bundle: sample values far beyond full scale
// and named pipes are refused with their reasons in the instrument's errors and its report for the host's log;
// a stop request (the bundle's deinit) ends a running load soon and leaves no entry behind, also one of a package
// naming tens of thousands of files and one whose manifest the loader is still reading; every waiting player
// hears of a load's problems once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/background.h"
#include "dsp/sampled/load.h"
#include "sampled_files.h"
#include "support/sound_kit.h"
#include "support/give_up.h"

namespace {

using korvane_test::result_within;
using korvane_test::returns_within;

namespace fs = std::filesystem;
namespace ld = dsp::sampled::load;
using ld::Status;
using namespace std::chrono_literals;

void package(const fs::path& dir, const std::vector<std::string>& files) {
    std::string rr;
    for (const auto& f : files) rr += fmt::format(R"({}{{"files":{{"main":"{}"}}}})", rr.empty() ? "" : ",", f);
    sampled_test::write_text(dir / "instrument.json",
                             R"({"articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,)"
                             R"("layers":[{"vel":[1,127],"rr":[)" + rr + "]}]}]}]}");
}

// What the players' logs received. A load's result is published before its report goes out, so a test that
// has seen the result waits for the report.
struct Recorded final : dsp::HostLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    void warn_once(std::uint64_t, const std::string& text) override {
        std::lock_guard lock(mutex);
        lines.push_back(text);
        changed.notify_all();
    }
    // The lines once there are `n` of them, or what there is at the give-up.
    std::vector<std::string> at_least(std::size_t n, std::chrono::seconds give_up) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, give_up, [&] { return lines.size() >= n; });
        return lines;
    }
};

TEST(SampledHostile, RefusesValuesBeyondFullScaleAndNamedPipesAndReportsThem) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "p";
    package(dir, {"hot.wav", "pipe.wav", "good.wav"});
    ASSERT_TRUE(assets::write_wav((dir / "hot.wav").string(), {std::vector<float>(4800, -1e6f)}, 32, 48000).ok());
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    sampled_test::write_level(dir / "good.wav", 0.25f, 4800);

    const ld::LoadSpec spec{dir, 48000};
    auto slot = std::make_shared<ld::Slot>();
    auto log = std::make_shared<Recorded>();
    slot->log = log;
    slot->want = spec.key();
    ld::request(spec, slot);
    const auto done = result_within(20s, [key = spec.key()] { return ld::wait(key, 15s); });
    ASSERT_TRUE(done) << "the load hangs";
    ASSERT_EQ(done->kind, Status::Kind::ready) << done->message;
    const ld::Inst& inst = *done->inst;
    ASSERT_EQ(inst.errors.size(), 2u);
    EXPECT_EQ(inst.errors[0], "hot.wav: sample value -1000000 at frame 0 is far beyond full scale (more than 4)");
    EXPECT_EQ(inst.errors[1],
              "pipe.wav: cannot open " + (dir / "pipe.wav").string() + ": it is a named pipe, not a regular file");
    const auto& rr = inst.arts.at(0).zones.at(0).layers.at(0).rr;
    ASSERT_EQ(rr.size(), 1u);
    EXPECT_NEAR(rr[0].pcm[0]->read(0, 100.0), 0.25f, 1e-3);

    // The waiting player's log heard of both, once, in one report; a request answered from the cache reports
    // the same text again under the same load (the instance's log keeps it to once).
    const auto lines = log->at_least(1, 20s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "korvane: sampled: the instrument " + dir.string() +
                            " has 2 problems (keys may be silent or play a neighbour's sample):\n  " +
                            inst.errors[0] + "\n  " + inst.errors[1]);
    EXPECT_EQ(ld::request(spec, nullptr).report, lines[0]);
}

TEST(SampledHostile, ABrokenManifestIsReportedAsTheReasonNothingPlays) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "bad";
    sampled_test::write_text(dir / "instrument.json", "");
    const ld::LoadSpec spec{dir, 48000};
    auto slot = std::make_shared<ld::Slot>();
    auto log = std::make_shared<Recorded>();
    slot->log = log;
    slot->want = spec.key();
    ld::request(spec, slot);
    const Status s = ld::wait(spec.key(), 60s);
    ASSERT_EQ(s.kind, Status::Kind::failed);
    const auto lines = log->at_least(1, 20s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("korvane: sampled: the instrument " + dir.string() + " cannot be played: "))
        << lines[0];
    EXPECT_NE(lines[0].find(s.message), std::string::npos) << lines[0];
}

// A named pipe in the manifest's place is refused at once, not waited on.
TEST(SampledHostile, RefusesANamedPipeAsTheManifest) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "piped";
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "instrument.json").c_str(), 0600), 0);
    const auto error = result_within(20s, [dir] {
        auto m = dsp::sampled::format::Manifest::read(dir);
        return m ? std::string("read") : m.error();
    });
    ASSERT_TRUE(error) << "reading the manifest hangs";
    EXPECT_EQ(*error, "cannot read " + (dir / "instrument.json").string() + ": not a regular file");
}

// A package whose one zone names `count` files: one 5 s file at 44.1 kHz (converted to 48 kHz: slow work) under
// that many names (hard links), each a file to the loader.
void package_of_links(const fs::path& dir, int count) {
    sampled_test::write_tone(dir / "s0.wav", 220.0, 44100 * 5, 44100);
    std::vector<std::string> files{"s0.wav"};
    for (int i = 1; i < count; ++i) {
        const std::string name = fmt::format("s{}.wav", i);
        ASSERT_EQ(::link((dir / "s0.wav").c_str(), (dir / name).c_str()), 0);
        files.push_back(name);
    }
    package(dir, files);
}

// Many long files, stopped mid-load as the bundle's deinit stops it: the stop returns without waiting for the
// rest, and the entry is gone (a later request loads afresh).
TEST(SampledHostile, AStopRequestEndsARunningLoad) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "long";
    ASSERT_NO_FATAL_FAILURE(package_of_links(dir, 300));
    const ld::LoadSpec spec{dir, 48000};
    auto slot = std::make_shared<ld::Slot>();
    slot->want = spec.key();
    ASSERT_EQ(ld::request(spec, slot).kind, Status::Kind::loading);
    // Mid-load: some files are done.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (ld::status(spec.key()).progress_value() == 0.0f && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    const Status mid = ld::status(spec.key());
    ASSERT_EQ(mid.kind, Status::Kind::loading) << "the load ended before it could be stopped";

    ASSERT_TRUE(returns_within(20s, [] { core::background::stop(); })) << "the stop waits for the whole load";
    EXPECT_EQ(ld::status(spec.key()).kind, Status::Kind::missing);
    EXPECT_FALSE(slot->held());
}

// One zone naming 50,000 files (links to one long file), stopped at once as the bundle's deinit stops it: the
// stop is asked for while the loader goes through the names, not only once per zone.
TEST(SampledHostile, AStopEndsTheLoadOfAPackageOfManyFiles) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "many";
    ASSERT_NO_FATAL_FAILURE(package_of_links(dir, 50000));
    const ld::LoadSpec spec{dir, 48000};
    auto slot = std::make_shared<ld::Slot>();
    slot->want = spec.key();
    ASSERT_EQ(ld::request(spec, slot).kind, Status::Kind::loading);
    ASSERT_TRUE(returns_within(20s, [] { core::background::stop(); })) << "the stop waits for the whole load";
    EXPECT_EQ(ld::status(spec.key()).kind, Status::Kind::missing);
    EXPECT_FALSE(slot->held());
}

// What the loader thread's manifest reading did, seen through a reader that wraps the real one: on the first ask
// of the stop it tells the test that the reading is under way and waits until the bundle's stop is asked for, so
// the stop is asked while the loader itself reads its manifest, whatever the machine's speed.
struct WatchedReading {
    static inline std::atomic<bool> under_way{false};
    static inline std::mutex mutex;
    static inline std::optional<std::string> outcome;  // "read", or the reader's error

    static core::Result<dsp::sampled::format::Manifest> read(const fs::path& dir, const std::function<bool()>& stop) {
        bool first = true;
        auto m = dsp::sampled::format::Manifest::read(dir, [&] {
            if (first) {
                first = false;
                under_way.store(true);
                const auto give_up = std::chrono::steady_clock::now() + 60s;
                while (!core::background::stopping() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(1ms);
            }
            return stop && stop();
        });
        const std::lock_guard lock(mutex);
        outcome = m ? std::string("read") : m.error();
        return m;
    }
};

// A stop asked while the loader thread reads a large manifest ends the reading there: the parse never completes
// (its outcome is the stop's), the entry is gone and the player keeps nothing.
TEST(SampledHostile, AStopAskedWhileTheLoaderReadsItsManifestEndsTheReading) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "large";
    std::string arts;
    for (int i = 0; i < 4000; ++i) {
        arts += fmt::format(R"({}{{"id":"a{}","kind":"sustain","zones":[{{"root":60,"layers":[{{"vel":[1,127],)"
                            R"("rr":[{{"files":{{"main":"s.wav"}}}}]}}]}}]}})",
                            i ? ",\n" : "\n", i);
    }
    sampled_test::write_text(dir / "instrument.json", R"({"articulations":[)" + arts + "\n]}");
    dsp::sampled::load::set_manifest_reader(&WatchedReading::read);
    const ld::LoadSpec spec{dir, 48000};
    auto slot = std::make_shared<ld::Slot>();
    slot->want = spec.key();
    ASSERT_EQ(ld::request(spec, slot).kind, Status::Kind::loading);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!WatchedReading::under_way.load() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    const bool under_way = WatchedReading::under_way.load();
    core::background::stop();
    dsp::sampled::load::set_manifest_reader(nullptr);
    ASSERT_TRUE(under_way) << "the loader never asked the stop while reading its manifest";

    const std::lock_guard lock(WatchedReading::mutex);
    ASSERT_TRUE(WatchedReading::outcome);
    // The reader's words for a stop (the document's parse names the place it reached).
    EXPECT_TRUE(WatchedReading::outcome->find(": stopped by the reader at line ") != std::string::npos ||
                WatchedReading::outcome->ends_with(": the read was stopped"))
        << "the parse went on to " << *WatchedReading::outcome;
    EXPECT_EQ(ld::status(spec.key()).kind, Status::Kind::missing);
    EXPECT_FALSE(slot->held());
}

}  // namespace
