/*
 * Carries cues to a processor and captured notes away from it through lock-free rings, and keeps
 * the mutex-guarded list of links. Ring counters only grow, and the slot is the counter modulo the
 * capacity. A writer fills the slot before its release store publishes it.
 */
#include "marlune/link.h"

#include <algorithm>
#include <mutex>

namespace marlune::proc {
namespace {

struct Links {
    std::mutex mutex;
    std::vector<std::shared_ptr<Link>> list;
};

Links& links() {
    static Links l;
    return l;
}

}  // namespace

bool CueRing::push(const Cue& cue) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // Acquire pairs with the release in pop, so a slot is reused only after its cue was copied
    // out.
    if (tail - head_.load(std::memory_order_acquire) == kCueCapacity) return false;
    slots_[tail % kCueCapacity] = cue;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool CueRing::pop(Cue& out) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    out = slots_[head % kCueCapacity];
    head_.store(head + 1, std::memory_order_release);
    return true;
}

void CaptureRing::push(std::uint64_t entry) noexcept {
    const std::uint64_t n = counter_.load(std::memory_order_relaxed);
    cells_[n % kCaptureCells].store(entry, std::memory_order_relaxed);
    counter_.store(n + 1, std::memory_order_release);
}

void register_link(std::shared_ptr<Link> link) {
    Links& l = links();
    const std::lock_guard<std::mutex> lock(l.mutex);
    // Dead links leave the list only here; live_links just skips them.
    std::erase_if(l.list, [](const std::shared_ptr<Link>& k) { return k->tap.expired(); });
    l.list.push_back(std::move(link));
}

std::vector<std::shared_ptr<Link>> live_links() {
    Links& l = links();
    const std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<std::shared_ptr<Link>> out;
    for (const auto& k : l.list) {
        if (!k->tap.expired()) out.push_back(k);
    }
    return out;
}

}  // namespace marlune::proc
