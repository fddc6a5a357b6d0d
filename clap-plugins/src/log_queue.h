// The one way a plug-in instance writes to the host's log. A host may hand a line made off its main thread over
// to that thread and wait inside the call, so only the main thread ever calls the log: its own lines go straight
// there, and lines made on any other thread (loaders, workers) wait in a lock-free list, and the thread that
// queues the first line of a batch asks the host for a main-thread callback (request_callback, which a host
// answers without waiting), in which the main thread hands them over. So a line reaches the log soon also while
// the host is not processing (a loader finishing after deactivate, a plug-in put to sleep). The only host call
// another thread of ours makes is that request; destroy waits for a request in progress to return, never for a
// thread's work or for the log. Depends on the processor records' log interface and the project's CLAP
// declarations.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "clap_abi.h"
#include "dsp/processor.h"

namespace plugin {

class LogQueue final : public dsp::HostLog {
public:
    // [main thread] The calling thread is the host's main thread from now on. A null host or log takes every
    // line and drops it.
    LogQueue(const clap_host_t* host, const clap_host_log_t* log);
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;
    ~LogQueue() override;  // frees the lines never delivered

    // [any thread but the audio thread] One line; on the main thread it reaches the host's log before this
    // returns (after the lines queued earlier), elsewhere it is queued. Never waits for a lock or for the host.
    void write(clap_log_severity severity, std::string text);
    // [any thread but the audio thread] A warning, dropped when the line delivered last through this queue with
    // an id carried the same id.
    void warn_once(std::uint64_t id, const std::string& text) override;

    // [main thread] Hands the queued lines to the host's log, oldest first.
    void deliver();
    // [main thread] The instance is going: the queued lines are delivered now and later ones dropped. Waits
    // only for a callback request another thread is making at this instant, so that no thread of ours calls
    // the host once the instance is gone.
    void detach();

private:
    struct Line {
        Line* next = nullptr;
        clap_log_severity severity = CLAP_LOG_INFO;
        std::optional<std::uint64_t> id;  // none: always delivered
        std::string text;
    };

    void queue(clap_log_severity severity, std::optional<std::uint64_t> id, std::string text);
    // [any thread] Asks the host for a main-thread callback unless the queue is detached.
    void request() noexcept;
    // [main thread] One line to the host, unless its id repeats the last one.
    void send(clap_log_severity severity, std::optional<std::uint64_t> id, const std::string& text);
    static void free_list(Line* list) noexcept;

    const std::thread::id main_;
    const clap_host_t* host_;
    const clap_host_log_t* log_;
    std::atomic<Line*> head_{nullptr};   // newest first; pushed by any thread, taken whole by the main thread
    std::atomic<bool> requested_{false};  // a callback was asked for since the main thread last took the lines
    std::atomic<int> requesting_{0};      // threads inside request()
    std::atomic<bool> detached_{false};
    std::optional<std::uint64_t> last_id_;  // main thread only
};

}  // namespace plugin
