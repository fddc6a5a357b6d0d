// The one way a plug-in instance writes to the host's log. A host may hand a line made off its main thread over
// to that thread and wait inside the call, so only the main thread ever calls the log: its own lines go straight
// there, and lines made on any other thread (loaders, workers) wait in a lock-free list until the main thread
// takes them in on_main_thread, which the audio thread asks the host for. No thread of ours but the main and the
// audio thread ever calls the host, so destroy and deactivate never wait for a host call in progress.
// Depends on the processor records' log interface and the project's CLAP declarations.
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
    // [audio thread] Asks the host for a main-thread callback once lines wait that no request has announced yet.
    // Neither locks nor allocates.
    void ask() noexcept;
    // [main thread] The instance is going: the queued lines are delivered now and later ones dropped. Waits for
    // nothing (no other thread of ours calls the host).
    void detach();

private:
    struct Line {
        Line* next = nullptr;
        clap_log_severity severity = CLAP_LOG_INFO;
        std::optional<std::uint64_t> id;  // none: always delivered
        std::string text;
    };

    void queue(clap_log_severity severity, std::optional<std::uint64_t> id, std::string text);
    // [main thread] One line to the host, unless its id repeats the last one.
    void send(clap_log_severity severity, std::optional<std::uint64_t> id, const std::string& text);
    static void free_list(Line* list) noexcept;

    const std::thread::id main_;
    const clap_host_t* host_;
    const clap_host_log_t* log_;
    std::atomic<Line*> head_{nullptr};   // newest first; pushed by any thread, taken whole by the main thread
    std::atomic<bool> unasked_{false};   // lines were queued since the audio thread last asked for a callback
    std::atomic<bool> detached_{false};
    std::optional<std::uint64_t> last_id_;  // main thread only
};

}  // namespace plugin
