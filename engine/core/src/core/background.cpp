#include "core/background.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core::background {
namespace {

struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Jobs {
    std::mutex mutex;
    std::vector<Job> running;
    std::atomic<bool> stopping{false};
};

// Never destroyed: a process that exits without deinit must not run the destructor of a joinable thread.
Jobs& jobs() {
    static Jobs* all = new Jobs;
    return *all;
}

// Joins the jobs that have finished (each is at most a few instructions from its end).
void reap(std::vector<Job>& running) {
    for (auto it = running.begin(); it != running.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = running.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void start(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    Jobs& all = jobs();
    std::lock_guard lock(all.mutex);
    reap(all.running);
    std::thread thread([body = std::move(body), done]() mutable {
        try {
            body();
        } catch (...) {
        }
        body = nullptr;
        done->store(true, std::memory_order_release);
    });
    all.running.push_back(Job{std::move(thread), std::move(done)});
}

bool stopping() { return jobs().stopping.load(std::memory_order_acquire); }

void stop() {
    Jobs& all = jobs();
    all.stopping.store(true, std::memory_order_release);
    for (;;) {
        std::vector<Job> taken;
        {
            std::lock_guard lock(all.mutex);
            taken.swap(all.running);
        }
        if (taken.empty()) break;
        for (Job& job : taken) job.thread.join();
    }
    all.stopping.store(false, std::memory_order_release);
}

}  // namespace core::background
