// The process-wide cache of factory wavetables: sharing while held, rebuilding after release, one build for
// concurrent callers, callers of a live table getting it while another table builds, and the audio thread's
// readers, which never free a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "support/alloc_count.h"
#include "dsp/nimb/table_readers.h"
#include "dsp/nimb/tables.h"

namespace {

namespace tables = dsp::nimb::tables;

TEST(WavetableCache, SharedWhileHeldAndRebuiltAfterRelease) {
    auto first = tables::get(7);
    auto second = tables::get(7);
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(first->frames, 64u);
    const std::vector<float> content = first->data;

    std::weak_ptr<const tables::Table> watch = first;
    first.reset();
    EXPECT_FALSE(watch.expired()) << "one holder left";
    second.reset();
    EXPECT_TRUE(watch.expired()) << "the cache holds no strong reference";

    const auto rebuilt = tables::get(7);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->data, content);

    // Fetching a live table, as the audio thread may after a structural change, allocates nothing.
    korvane_test::AllocScope scope;
    const auto again = tables::get(7);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(again.get(), rebuilt.get());
}

// Allocations made on the calling thread while it fetches table `index`.
std::size_t allocations_of_get(std::size_t index, std::shared_ptr<const tables::Table>& out) {
    korvane_test::AllocScope scope;
    out = tables::get(index);
    return scope.count();
}

TEST(WavetableCache, TwoThreadsAskingForANewTableBuildItOnce) {
    constexpr std::size_t kIndex = 3;  // 32 frames from a wave builder
    std::shared_ptr<const tables::Table> alone;
    const std::size_t one_build = allocations_of_get(kIndex, alone);
    alone.reset();
    ASSERT_GT(one_build, 32u) << "a build allocates per frame";

    std::shared_ptr<const tables::Table> a, b;
    std::size_t count_a = 0, count_b = 0;
    std::latch start(2);
    std::thread ta([&] {
        start.arrive_and_wait();
        count_a = allocations_of_get(kIndex, a);
    });
    std::thread tb([&] {
        start.arrive_and_wait();
        count_b = allocations_of_get(kIndex, b);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), b.get());
    // One thread built; the other only waited for it (or found it built).
    EXPECT_LT(std::min(count_a, count_b), one_build / 4);
    EXPECT_LT(count_a + count_b, one_build + one_build / 4);
}

// How long such a read takes while another table builds is measured by the wavetable benchmarks; here every read
// made during the build finds the live table itself.
TEST(WavetableCache, ReaderOfALiveTableGetsItWhileAnotherTableBuilds) {
    const auto held = tables::get(0);

    std::atomic<bool> building{true};
    std::thread builder([&] {
        const auto big = tables::get(27);  // 64 frames from a wave builder
        building = false;
    });

    bool same = true;
    do {
        same = same && tables::get(0).get() == held.get();
    } while (building);
    builder.join();
    EXPECT_TRUE(same);
}

// Waits up to ten seconds (a loaded machine) for the builder thread to bring the let-go tables down to `count`.
bool let_go_becomes(std::size_t count) {
    for (int i = 0; i < 2000 && tables::readers::let_go_count() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tables::readers::let_go_count() == count;
}

// Every handle of a table is let go while an audio thread's reader plays it: the table stays whole while the
// reader holds it, no reader can take it any more, the audio thread lets it go without freeing anything, and the
// builder thread frees it. A reader that goes away lets go of what it held the same way.
TEST(WavetableReader, ATableLetGoWhileAReaderPlaysItIsFreedOffTheAudioThread) {
    constexpr std::size_t kIndex = 4;  // "Sine to Saw": no other test holds it
    ASSERT_TRUE(let_go_becomes(0)) << "tables of earlier tests are still let go";
    const std::size_t before = 0;
    auto handle = tables::get(kIndex);
    const std::vector<float> content = handle->data;
    const std::weak_ptr<const tables::Table> watch = handle;
    {
        tables::Reader reader;
        const tables::Table* taken = nullptr;
        {
            korvane_test::AllocScope audio;
            taken = reader.take(0, kIndex);
            EXPECT_EQ(audio.count(), 0u);
            EXPECT_EQ(audio.frees(), 0u);
        }
        ASSERT_EQ(taken, handle.get());
        EXPECT_TRUE(reader.holds(taken));

        handle.reset();  // the last handle, on the main thread
        EXPECT_TRUE(watch.expired());
        EXPECT_FALSE(tables::alive(kIndex));
        EXPECT_EQ(tables::readers::let_go_count(), before + 1);
        EXPECT_EQ(taken->data, content) << "the table changed while a reader held it";
        {
            korvane_test::AllocScope audio;
            EXPECT_EQ(reader.take(1, kIndex), nullptr) << "a let-go table was taken";
            reader.hold(0, nullptr);
            EXPECT_EQ(audio.count(), 0u);
            EXPECT_EQ(audio.frees(), 0u) << "the audio thread freed the table";
        }
        EXPECT_TRUE(let_go_becomes(before)) << "the builder thread did not free the table";

        // A new build: a reader that goes away holding it lets it go too.
        handle = tables::get(kIndex);
        ASSERT_EQ(reader.take(2, kIndex), handle.get());
        handle.reset();
        EXPECT_EQ(tables::readers::let_go_count(), before + 1);
    }
    EXPECT_TRUE(let_go_becomes(before));
}

// An audio thread takes and lets go of a table again and again while the main thread builds it and lets it go:
// the audio thread never frees anything, and every table it took reads whole while it holds it.
TEST(WavetableReader, HandOversUnderWayNeverFreeOnTheAudioThread) {
    constexpr std::size_t kIndex = 1;  // "Saw", 16 frames: quick to build again and again
    tables::Reader reader;
    std::atomic<bool> done{false};
    std::size_t audio_frees = 0, audio_allocations = 0, taken = 0;
    bool whole = true;
    std::thread audio([&] {
        korvane_test::AllocScope scope;
        for (std::size_t i = 0; !done.load(std::memory_order_acquire); ++i) {
            const std::size_t slot = i % tables::Reader::kSlots;
            if (const tables::Table* t = reader.take(slot, kIndex)) {
                ++taken;
                // The guard sample of each row equals its first: a table that was freed or half made would not.
                whole = whole && t->frames == 16 && t->row(0, 0)[tables::kCycle] == t->row(0, 0)[0] &&
                        t->row(tables::kLevels - 1, 15)[tables::kCycle] == t->row(tables::kLevels - 1, 15)[0];
            }
            if (i % 3 == 0) reader.hold(slot, nullptr);
        }
        audio_frees = scope.frees();
        audio_allocations = scope.count();
    });
    for (int round = 0; round < 50; ++round) {
        auto handle = tables::get(kIndex);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    audio.join();
    EXPECT_GT(taken, 0u);
    EXPECT_TRUE(whole);
    EXPECT_EQ(audio_allocations, 0u);
    EXPECT_EQ(audio_frees, 0u);
}

}  // namespace
