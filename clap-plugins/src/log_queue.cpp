#include "log_queue.h"

#include <utility>

namespace plugin {

LogQueue::LogQueue(const clap_host_t* host, const clap_host_log_t* log)
    : main_(std::this_thread::get_id()), host_(host), log_(log && log->log ? log : nullptr) {}

LogQueue::~LogQueue() { free_list(head_.exchange(nullptr, std::memory_order_acquire)); }

void LogQueue::write(clap_log_severity severity, std::string text) { queue(severity, std::nullopt, std::move(text)); }

void LogQueue::warn_once(std::uint64_t id, const std::string& text) { queue(CLAP_LOG_WARNING, id, text); }

void LogQueue::queue(clap_log_severity severity, std::optional<std::uint64_t> id, std::string text) {
    if (detached_.load(std::memory_order_acquire) || !log_) return;
    if (std::this_thread::get_id() == main_) {
        deliver();  // what other threads wrote earlier comes first
        send(severity, id, text);
        return;
    }
    // A push onto a list that only the main thread empties, and then whole: no node is ever taken while another
    // thread may still read it, so the plain compare-exchange has no ABA case.
    auto* line = new Line{nullptr, severity, id, std::move(text)};
    line->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(line->next, line, std::memory_order_release, std::memory_order_relaxed)) {
    }
    unasked_.store(true, std::memory_order_release);
}

void LogQueue::deliver() {
    Line* list = head_.exchange(nullptr, std::memory_order_acquire);
    Line* oldest = nullptr;
    while (list) {  // newest first: reverse
        Line* next = list->next;
        list->next = oldest;
        oldest = list;
        list = next;
    }
    for (Line* l = oldest; l; l = l->next) send(l->severity, l->id, l->text);
    free_list(oldest);
}

void LogQueue::ask() noexcept {
    if (!unasked_.load(std::memory_order_relaxed) || !unasked_.exchange(false, std::memory_order_acq_rel)) return;
    if (host_ && host_->request_callback) host_->request_callback(host_);
}

void LogQueue::detach() {
    detached_.store(true, std::memory_order_release);
    deliver();
    unasked_.store(false, std::memory_order_relaxed);
}

void LogQueue::send(clap_log_severity severity, std::optional<std::uint64_t> id, const std::string& text) {
    if (id) {
        if (id == last_id_) return;
        last_id_ = id;
    }
    log_->log(host_, severity, text.c_str());
}

void LogQueue::free_list(Line* list) noexcept {
    while (list) {
        Line* next = list->next;
        delete list;
        list = next;
    }
}

}  // namespace plugin
