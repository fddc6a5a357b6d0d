// The instance's way to the host's log: lines made off the main thread wait until the main thread hands them
// over, in order and after nothing the main thread wrote later; the thread that queues the first line of a batch
// asks for the callback, once per batch, so that a host that only answers those requests receives every line;
// warnings of one load go out once; a detached queue delivers what waits and then nothing, and no thread asks the
// host for anything once detach has returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log_queue.h"
#include "support/clap_host.h"

namespace {

struct RecordingHost {
    struct Line {
        std::string text;
        std::thread::id thread;
    };
    std::vector<Line> lines;  // written only by the log, which only the test's thread may call
    std::atomic<int> callbacks{0};
    std::atomic<bool> gone{false};       // set once the instance is destroyed
    std::atomic<int> calls_after_gone{0};
    clap_host_log_t log{[](const clap_host_t* h, clap_log_severity, const char* msg) {
        static_cast<RecordingHost*>(h->host_data)->lines.push_back({msg, std::this_thread::get_id()});
    }};
    clap_host_t host{};

    RecordingHost() {
        host = korvane_test::plain_host(this, "recording-host");
        host.request_callback = [](const clap_host_t* h) {
            auto* self = static_cast<RecordingHost*>(h->host_data);
            ++self->callbacks;
            // A host takes a moment over it: a call still running when the instance is gone is caught here.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (self->gone.load()) ++self->calls_after_gone;
        };
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.text);
        return out;
    }
};

// Runs `body` on a thread of its own, as a loader or the audio thread would.
template <class F>
void elsewhere(F body) {
    std::thread(body).join();
}

TEST(LogQueue, LinesFromOtherThreadsReachTheLogOnlyOnTheMainThreadInOrder) {
    RecordingHost h;
    plugin::LogQueue q(&h.host, &h.log);
    elsewhere([&] {
        q.write(CLAP_LOG_WARNING, "a");
        q.warn_once(7, "b");
        q.warn_once(7, "b again");  // the same load reported by a rebuilt processor
        q.write(CLAP_LOG_WARNING, "c");
    });
    EXPECT_TRUE(h.lines.empty()) << "a line made off the main thread was written at once";
    // The writer asked for the callback that takes the batch, once, whether or not anything processes.
    EXPECT_EQ(h.callbacks.load(), 1);

    q.deliver();
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& l : h.lines) EXPECT_EQ(l.thread, std::this_thread::get_id());

    // A line written after the main thread took the batch is announced again, once.
    elsewhere([&] { q.write(CLAP_LOG_WARNING, "d"); });
    EXPECT_EQ(h.callbacks.load(), 2);

    // The main thread's own line, written while another thread's line still waits, goes out at once and after
    // it; a load already reported stays quiet.
    q.write(CLAP_LOG_WARNING, "e");
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    q.deliver();
    q.deliver();
    EXPECT_EQ(h.callbacks.load(), 2) << "asked again with nothing new";
    q.warn_once(7, "b once more");
    q.warn_once(8, "f");
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

// Threads queue lines while the main thread answers each callback request the queue makes, and nothing else (a
// host that is not processing); once the threads are done, the host stays idle. Every line must still arrive,
// each thread's in the order it wrote them. The last line is written while the main thread is inside the host's
// log handing over the batch before it: a queue that lets go of its "callback asked for" mark only after the
// hand-over would take that line as already announced, and an idle host would never see it.
TEST(LogQueue, AnIdleHostReceivesEveryLineInTheOrderItWasMade) {
    constexpr int kThreads = 4, kLines = 300, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        struct IdleHost {
            clap_host_t host{};
            clap_host_log_t log{};
            std::atomic<bool> pending{false};  // a callback asked for and not yet answered
            std::vector<std::string> lines;    // the main thread's alone
            std::function<void(const std::string&)> on_line;
        } h;
        h.host = korvane_test::plain_host(&h, "idle-host");
        h.host.request_callback = [](const clap_host_t* host) {
            static_cast<IdleHost*>(host->host_data)->pending.store(true);
        };
        h.log.log = [](const clap_host_t* host, clap_log_severity, const char* msg) {
            auto* self = static_cast<IdleHost*>(host->host_data);
            self->lines.emplace_back(msg);
            self->on_line(self->lines.back());
        };
        plugin::LogQueue q(&h.host, &h.log);

        // Thread 0 writes its last line once the others are done and the main thread is handing over its
        // line before the last. The waits are bounded: a queue that never hands that line over fails below
        // rather than hang, and a machine too slow for the meeting only makes the round a plainer one.
        std::atomic<int> others_done{0};
        std::atomic<bool> in_log{false}, last_written{false};
        const std::string before_last = fmt::format("0 {}", kLines - 2);
        h.on_line = [&](const std::string& line) {
            if (line != before_last) return;
            in_log.store(true);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!last_written.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        };
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    if (t == 0 && i == kLines - 2) {
                        while (others_done.load() != kThreads - 1) std::this_thread::yield();
                    }
                    if (t == 0 && i == kLines - 1) {
                        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                        while (!in_log.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
                    }
                    q.write(CLAP_LOG_WARNING, fmt::format("{} {}", t, i));
                }
                if (t == 0) last_written.store(true);
                else ++others_done;
            });
        }
        // The host's main thread while anything runs: it answers callback requests.
        std::atomic<int> finished{0};
        std::thread joiner([&] {
            for (auto& w : writers) w.join();
            finished.store(1);
        });
        while (finished.load() == 0) {
            if (h.pending.exchange(false)) q.deliver();
            else std::this_thread::yield();
        }
        joiner.join();
        // Idle: only what the queue asks for is answered.
        while (h.pending.exchange(false)) q.deliver();

        ASSERT_EQ(h.lines.size(), std::size_t(kThreads * kLines)) << "round " << round << ": lines never delivered";
        std::vector<int> next(kThreads, 0);
        for (const std::string& line : h.lines) {
            const int t = std::stoi(line), i = std::stoi(line.substr(line.find(' ') + 1));
            ASSERT_EQ(i, next[std::size_t(t)]) << "round " << round << ": thread " << t << " out of order";
            ++next[std::size_t(t)];
        }
    }
}

// The narrow case of the same: a thread queues two lines in a row, the first asking for the callback, while the
// main thread answers it at once; the second line lands at every offset from the moment the main thread takes the
// batch (the writer waits a little longer each round), and the host is idle after each round. A queue that lets
// go of its mark just after taking the lines, not before, leaves a line that came in between unannounced.
TEST(LogQueue, ALineQueuedWhileTheMainThreadTakesTheBatchStillReachesAnIdleHost) {
    struct IdleHost {
        clap_host_t host{};
        clap_host_log_t log{};
        std::atomic<bool> pending{false};
        std::size_t lines = 0;  // the main thread's alone
    } h;
    h.host = korvane_test::plain_host(&h, "idle-host");
    h.host.request_callback = [](const clap_host_t* host) {
        static_cast<IdleHost*>(host->host_data)->pending.store(true);
    };
    h.log.log = [](const clap_host_t* host, clap_log_severity, const char*) {
        ++static_cast<IdleHost*>(host->host_data)->lines;
    };
    plugin::LogQueue q(&h.host, &h.log);
    // The race needs two cores at once: each round is a chance. KORVANE_LOG_QUEUE_ROUNDS runs more.
    const char* asked = std::getenv("KORVANE_LOG_QUEUE_ROUNDS");
    const int kRounds = asked ? std::max(std::atoi(asked), 1) : 20000;
    std::atomic<int> started{-1}, written{-1}, delay{0};
    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (started.load() != round) std::this_thread::yield();
            q.write(CLAP_LOG_WARNING, "first");
            for (int spin = round % 1024; spin > 0; --spin) delay.fetch_add(1, std::memory_order_relaxed);
            q.write(CLAP_LOG_WARNING, "second");
            written.store(round);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        started.store(round);
        while (written.load() != round) {
            if (h.pending.exchange(false)) q.deliver();
            else std::this_thread::yield();
        }
        while (h.pending.exchange(false)) q.deliver();  // idle: only what the queue asks for
        if (h.lines != std::size_t(2 * (round + 1))) {
            started.store(kRounds);
            writer.detach();  // it has nothing left to do but end
            FAIL() << "round " << round << ": a line never reached the idle host";
        }
    }
    writer.join();
}

TEST(LogQueue, ADetachedQueueDeliversWhatWaitsAndThenNothing) {
    RecordingHost h;
    auto q = std::make_shared<plugin::LogQueue>(&h.host, &h.log);
    elsewhere([&] { q->warn_once(1, "queued before the instance went"); });
    q->detach();
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"queued before the instance went"}));
    // A loader finishing late still holds the queue; nothing it writes reaches the host.
    elsewhere([q] { q->warn_once(2, "too late"); });
    q->write(CLAP_LOG_WARNING, "too late too");
    q->deliver();
    EXPECT_EQ(h.texts().size(), 1u);
    EXPECT_EQ(h.callbacks.load(), 1) << "only the line queued before detach asks for a callback";
}

TEST(LogQueue, NoThreadAsksTheHostForACallbackOnceDetachHasReturned) {
    // Loaders write while the instance goes; once detach returns, the host may free what it gave the instance.
    for (int round = 0; round < 100; ++round) {
        RecordingHost h;
        auto q = std::make_shared<plugin::LogQueue>(&h.host, &h.log);
        std::atomic<bool> started{false};
        std::thread writer([q, &started] {
            for (int i = 0; i < 200; ++i) {
                q->write(CLAP_LOG_WARNING, "late");
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        for (int i = 0; i < round % 7; ++i) {
            q->deliver();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        q->detach();
        h.gone.store(true);
        writer.join();
        ASSERT_EQ(h.calls_after_gone.load(), 0) << "round " << round;
    }
}

TEST(LogQueue, AHostWithoutALogTakesLinesAndDropsThem) {
    RecordingHost h;
    const clap_host_log_t none{};
    for (const clap_host_log_t* log : {static_cast<const clap_host_log_t*>(nullptr), &none}) {
        plugin::LogQueue q(&h.host, log);
        elsewhere([&] { q.write(CLAP_LOG_WARNING, "nowhere"); });
        q.write(CLAP_LOG_WARNING, "nowhere either");
        q.deliver();
    }
    EXPECT_TRUE(h.lines.empty());
    EXPECT_EQ(h.callbacks.load(), 0);
}

}  // namespace
