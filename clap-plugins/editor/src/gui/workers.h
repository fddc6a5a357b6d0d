// The request workers of the panels: one thread each, named "korvane-panel", whose answers come back through
// a channel the editor drains once per frame. Workers are kept and joined, never detached: an editor joins
// its own before it is dropped, and the library's deinit waits for every worker of the process, so no worker
// runs into freed memory or unloaded code. Depends on the command model and results.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/model.h"
#include "commands/router.h"
#include "panels/host/panel_host.h"

namespace gui {

// What a request worker sends back.
struct Done {
    std::string key;
    std::string name;                // the command
    commands::model::Plugin before;  // the model the command started from
    commands::model::Plugin after;   // the model after the command ran
    panels::host::Answer result;
};

// Unbounded, any number of senders, one receiver; never blocks a sender for longer than a push.
class Channel {
public:
    // [any thread]
    void send(Done done);
    // [main thread] Everything waiting, in arrival order, without blocking on the senders' work.
    std::vector<Done> take_all();
    // [main thread] Whether anything waits to be taken.
    bool waiting();

private:
    std::mutex mutex_;
    std::deque<Done> queue_;
};

// The workers one editor started.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join_all(); }

    // [main thread] Runs the command on a new "korvane-panel" thread with its own copies of everything and
    // sends its Done on the channel; a name no handler knows answers "That lives in Korvane". Throws
    // std::system_error when the thread cannot be started. `run` is the command router.
    void start(std::shared_ptr<Channel> channel, std::string key, std::string name, nlohmann::json args,
               commands::model::Plugin model, commands::Handler run = commands::plugin_command);
    // [main thread] Joins the workers that have finished (never waits for a running one).
    void reap();
    // [main thread] Waits for every worker of this editor.
    void join_all();
    // [main thread] The workers still running.
    std::size_t running() const;
    // [main thread] The workers not joined yet: the running ones and the finished ones the next reap() joins.
    std::size_t unjoined() const { return workers_.size(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers_;
};

// [main thread] Waits until no request worker of the process runs (the library's deinit).
void wait_for_all_workers();

}  // namespace gui
