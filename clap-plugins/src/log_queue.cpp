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
    // The host takes a C string: a NUL byte a line quotes without escaping would end it there, reason and all.
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) {
        text.replace(at, 1, "\\0");
    }
    if (std::this_thread::get_id() == main_) {
        deliver();  // what other threads wrote earlier comes first
        send(severity, id, text);
        return;
    }
    // A push onto a list that only the main thread empties, and then whole: no node is ever taken while another
    // thread may still read it, so the plain compare-exchange has no ABA case.
    auto* line = new Line{nullptr, severity, id, std::move(text)};
    line->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(line->next, line, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    // The first line since the main thread last took the list asks for the callback that takes it; a line
    // pushed after that take finds the flag cleared and asks again.
    if (!requested_.exchange(true, std::memory_order_seq_cst)) request();
}

void LogQueue::request() noexcept {
    requesting_.fetch_add(1, std::memory_order_seq_cst);
    if (!detached_.load(std::memory_order_seq_cst) && host_ && host_->request_callback) {
        host_->request_callback(host_);
    }
    requesting_.fetch_sub(1, std::memory_order_seq_cst);
}

void LogQueue::deliver() {
    requested_.store(false, std::memory_order_seq_cst);
    Line* list = head_.exchange(nullptr, std::memory_order_seq_cst);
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

void LogQueue::detach() {
    detached_.store(true, std::memory_order_seq_cst);
    // A thread that counted itself in before the flag was set may be inside request_callback; one that counts
    // itself in later sees the flag and calls nothing. request_callback returns without waiting on the host's
    // main thread (hosts answer it from their audio threads too), so this ends at once.
    while (requesting_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    deliver();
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
