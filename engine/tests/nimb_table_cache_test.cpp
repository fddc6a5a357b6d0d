// The process-wide cache of factory wavetables: sharing while held, rebuilding after release, one build for
// concurrent callers, and callers of a live table getting it while another table builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "support/alloc_count.h"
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

}  // namespace
