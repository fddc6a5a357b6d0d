// The bundle's own threads: `stop` (the bundle's deinit) returns only after every job has returned, a long job
// sees `stopping` and ends early, and jobs start again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/background.h"

namespace {

namespace background = core::background;
using namespace std::chrono_literals;

TEST(ProcessWideBackground, StopEndsLongJobsAndWaitsForEveryOne) {
    std::atomic<int> returned{0};
    std::atomic<bool> nested_started{false};
    // A job that would run for ever unless asked to stop, one that throws, and one that starts another while
    // stop is already waiting.
    background::start([&] {
        while (!background::stopping()) std::this_thread::sleep_for(1ms);
        ++returned;
    });
    background::start([] { throw std::runtime_error("ends this job only"); });
    background::start([&] {
        while (!background::stopping()) std::this_thread::sleep_for(1ms);
        background::start([&] {
            nested_started = true;
            std::this_thread::sleep_for(20ms);
            ++returned;
        });
        ++returned;
    });
    EXPECT_FALSE(background::stopping());
    background::stop();
    EXPECT_TRUE(nested_started.load());
    EXPECT_EQ(returned.load(), 3);
    EXPECT_FALSE(background::stopping());

    // After a stop the bundle may be used again: a new job runs to its end.
    std::atomic<bool> ran{false};
    background::start([&] { ran = true; });
    background::stop();
    EXPECT_TRUE(ran.load());
}

}  // namespace
