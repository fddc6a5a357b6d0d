/*
 * Runs each request on its own thread and returns the result through a locked queue. The thread
 * runs the handler on a copy of the model, sends a Done and then sets its finished flag, which
 * lets reap() join it without waiting for the command. A separate process-wide count lets
 * wait_for_all_workers() cover the workers of every editor.
 */
#include "gui/workers.h"

#include <pthread.h>

#include <condition_variable>


namespace gui {
namespace {

// Every worker of the process, counted from start to its last instruction that touches library state.
std::mutex g_live_mutex;
std::condition_variable g_live_cv;
std::size_t g_live = 0;

}  // namespace

void Channel::send(Done done) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(done));
}

bool Channel::waiting() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

// Swapping keeps the lock short: the entries are moved into the vector after senders can push
// again.
std::vector<Done> Channel::take_all() {
    std::deque<Done> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(queue_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void Workers::start(std::shared_ptr<Channel> channel, std::string key, std::string name, nlohmann::json args,
                    commands::model::Plugin model, commands::Handler run) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        // Counted before the thread exists, so a wait starting in between can't see zero and
        // return early; the catch below takes the count back when no thread starts.
        std::lock_guard lock(g_live_mutex);
        ++g_live;
    }
    struct Job {
        std::shared_ptr<Channel> channel;
        std::string key, name;
        nlohmann::json args;
        commands::model::Plugin before;
    };
    auto job = std::make_unique<Job>(Job{std::move(channel), std::move(key), std::move(name), std::move(args),
                                         std::move(model)});
    auto body = [job = std::move(job), finished, run]() mutable {
        pthread_setname_np(pthread_self(), "korvane-panel");
        commands::model::Plugin after = job->before;
        std::optional<commands::Reply> reply;
        // An exception leaving the thread function would end the process, so a std::exception
        // becomes an error answer.
        try {
            reply = run(after, job->name, job->args);
        } catch (const std::exception& e) {
            reply = commands::Reply(core::error(e.what()));
        }
        panels::host::Answer result =
            reply ? std::move(*reply) : panels::host::Answer(core::error("That lives in Korvane"));
        job->channel->send(Done{std::move(job->key), std::move(job->name), std::move(job->before), std::move(after),
                                std::move(result)});
        job.reset();  // everything the worker owned is freed before it counts itself out
        finished->store(true, std::memory_order_release);
        std::lock_guard lock(g_live_mutex);
        --g_live;
        // Notified with the mutex held, so the waiter can't return before this thread has finished
        // with the condition variable.
        g_live_cv.notify_all();
    };
    try {
        workers_.push_back(Worker{std::thread(std::move(body)), finished});
    } catch (...) {
        std::lock_guard lock(g_live_mutex);
        --g_live;
        g_live_cv.notify_all();
        throw;
    }
}

void Workers::reap() {
    for (std::size_t i = 0; i < workers_.size();) {
        if (workers_[i].finished->load(std::memory_order_acquire)) {
            workers_[i].thread.join();
            // The last worker fills the gap, and i stays put so that one is checked too.
            workers_[i] = std::move(workers_.back());
            workers_.pop_back();
        } else {
            ++i;
        }
    }
}

void Workers::join_all() {
    for (Worker& w : workers_) w.thread.join();
    workers_.clear();
}

std::size_t Workers::running() const {
    std::size_t n = 0;
    for (const Worker& w : workers_) n += !w.finished->load(std::memory_order_acquire);
    return n;
}

void wait_for_all_workers() {
    std::unique_lock lock(g_live_mutex);
    g_live_cv.wait(lock, [] { return g_live == 0; });
}

}  // namespace gui
