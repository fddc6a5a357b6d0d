// The process-wide cache of factory wavetables: sharing while held, rebuilding after release, one build for
// concurrent callers, and callers of a live table never waiting behind another table's build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "support/alloc_count.h"
#include "dsp/nimb/tables.h"

namespace {

namespace tables = dsp::nimb::tables;
using Clock = std::chrono::steady_clock;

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

TEST(WavetableCache, ReaderOfALiveTableNeverWaitsBehindAnotherBuild) {
    const auto held = tables::get(0);

    std::atomic<bool> building{true};
    Clock::time_point build_start{}, build_end{};
    std::thread builder([&] {
        build_start = Clock::now();
        const auto big = tables::get(27);  // 64 frames from a wave builder
        build_end = Clock::now();
        building = false;
    });

    Clock::duration longest{};
    std::size_t reads = 0;
    while (building) {
        const auto before = Clock::now();
        const auto again = tables::get(0);
        longest = std::max(longest, Clock::now() - before);
        ASSERT_EQ(again.get(), held.get());
        ++reads;
    }
    builder.join();
    const auto build_time = build_end - build_start;
    ASSERT_GT(build_time, std::chrono::milliseconds(5)) << "the build must be long enough to measure against";
    EXPECT_GT(reads, 10u);
    // A read that waited for the build would take about the whole build: it starts within microseconds of it.
    EXPECT_LT(longest, build_time / 2) << "longest read "
                                       << std::chrono::duration<double, std::milli>(longest).count() << " ms, build "
                                       << std::chrono::duration<double, std::milli>(build_time).count() << " ms";
}

}  // namespace
