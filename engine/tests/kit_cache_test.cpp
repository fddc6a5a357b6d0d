// The cache of read kits: one shared kit per unchanged kit.json, a new read after any change of its
// modification time (to the nanosecond), one parse among callers that miss together, and the clear at 65.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "dsp/gravlok/kit/cache.h"
#include "kit_files.h"
#include "support/settings_sandbox.h"

namespace {

using namespace dsp::gravlok::kit;
namespace fs = std::filesystem;

void set_time(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ManifestCache, SharesAnUnchangedKitAndSeesSubSecondChanges) {
    testing_support::SettingsSandbox sandbox;
    const fs::path dir = kit_files::kit(sandbox.root() / "kit", kit_files::doc("k", "First"));
    const fs::path doc = dir / "kit.json";
    set_time(doc, 1700000000, 100);
    ManifestCache cache;

    const auto first = cache.get(dir);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->name, "First");
    // The same folder, also written with doubled and trailing separators, is the same entry.
    for (const fs::path& same : {dir, sandbox.root() / "" / "kit" / "", fs::path(dir.string() + "/./")}) {
        const auto again = cache.get(same);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get(), first->get()) << same;
    }
    EXPECT_EQ(cache.size(), 1u);

    // Rewritten within the same second: only the nanoseconds differ.
    kit_files::kit(dir, kit_files::doc("k", "Second"));
    set_time(doc, 1700000000, 200);
    const auto second = cache.get(dir);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->name, "Second");
    EXPECT_EQ((*first)->name, "First") << "an earlier holder's kit changed";

    // Broken: the error, and the cache keeps what it had. Fixed (a new time): read again.
    kit_files::kit(dir, R"({"pads": [{}]})");
    set_time(doc, 1700000000, 300);
    const auto broken = cache.get(dir);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), doc.string() + " is not a valid kit: missing field `note` at line 1 column 12");
    EXPECT_EQ(cache.size(), 1u);
    kit_files::kit(dir, kit_files::doc("k", "Fixed"));
    set_time(doc, 1700000000, 400);
    const auto fixed = cache.get(dir);
    ASSERT_TRUE(fixed);
    EXPECT_EQ((*fixed)->name, "Fixed");

    // A folder without a kit document: the reader's error every time, nothing stored.
    const auto missing = cache.get(sandbox.root() / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot read ")) << missing.error();
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ManifestCache, CallersMissingTogetherShareOneRead) {
    testing_support::SettingsSandbox sandbox;
    constexpr int kThreads = 8;
    ManifestCache cache;
    // Several rounds, each on a kit none has read yet; a large document keeps every caller in its miss at once.
    for (int round = 0; round < 4; ++round) {
        const fs::path dir = kit_files::kit(sandbox.root() / std::to_string(round), kit_files::doc("k", "K", 90));
        std::vector<SharedManifest> got(kThreads);
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                auto kit = cache.get(dir);
                if (kit) got[t] = *kit;
            });
        }
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(got[t], nullptr);
            EXPECT_EQ(got[t].get(), got[0].get()) << "round " << round << ": caller " << t << " parsed again";
        }
        EXPECT_EQ(got[0]->pads.size(), 90u);
    }
}

TEST(ManifestCache, EmptiesItselfWhenFull) {
    testing_support::SettingsSandbox sandbox;
    ManifestCache cache;
    std::vector<SharedManifest> held;
    const auto dir = [&](int i) { return sandbox.root() / ("kit" + std::to_string(i)); };
    for (int i = 0; i <= 65; ++i) kit_files::kit(dir(i), kit_files::doc("k" + std::to_string(i), "K"));
    for (int i = 0; i < 65; ++i) held.push_back(*cache.get(dir(i)));
    EXPECT_EQ(cache.size(), 65u);
    EXPECT_EQ(cache.get(dir(0))->get(), held[0].get()) << "a hit must not clear";
    EXPECT_EQ(cache.get(dir(64))->get(), held[64].get());

    // The 66th kit empties the cache, then stores itself.
    const SharedManifest last = *cache.get(dir(65));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(dir(65))->get(), last.get());
    EXPECT_NE(cache.get(dir(0))->get(), held[0].get()) << "kit 0 was still cached";
    EXPECT_EQ(cache.size(), 2u);
    for (int i = 0; i < 65; ++i) EXPECT_EQ(held[i]->id, "k" + std::to_string(i));
}

TEST(ManifestCache, ProcessWideCacheReadsThroughTheSameRules) {
    testing_support::SettingsSandbox sandbox;
    const fs::path dir = kit_files::kit(sandbox.root() / "kit", kit_files::doc("k", "One"));
    const auto a = manifest(dir);
    const auto b = manifest(dir);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
}

}  // namespace
