// The audio thread's side of the wavetable bank: readers take factory tables through plain atomic pointers and
// hold them in slots that the other threads look at before a table is freed, so an audio thread never holds the
// last reference and never frees a table.
//
// A reader takes a table by loading its published pointer, marking it as being taken, and loading the pointer
// again: a table let go in between is unpublished before its deleter looks at the readers, so with every one of
// these accesses sequentially consistent, either the second load misses it (and the reader takes nothing) or the
// deleter sees it marked (and the builder thread frees it later). A reader moves a table it took from its
// taking mark to a slot and only then clears the mark, and the others read the mark before the slots: a table
// on its way is seen in one of them.
#include "dsp/nimb/table_readers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace dsp::nimb::tables {
namespace {

struct Readers {
    std::array<std::atomic<const Table*>, kNumFactoryTables> published{};
    std::mutex mutex;                   // guards the two lists; never taken on an audio thread
    std::vector<const Reader*> all;
    std::vector<const Table*> let_go;  // unpublished, and held by a reader when let go
};

// Never destroyed: the builder thread may still free tables while a host that exits without deinit runs the
// exit handlers.
Readers& state() {
    static Readers* r = new Readers;
    return *r;
}

}  // namespace

namespace readers {
namespace {

bool held_locked(const Readers& r, const Table* table) noexcept {
    return std::any_of(r.all.begin(), r.all.end(), [&](const Reader* reader) { return reader->holds(table); });
}

}  // namespace

void publish(std::size_t j, const Table* table) noexcept {
    state().published[j].store(table, std::memory_order_seq_cst);
}

void Retire::operator()(const Table* table) const noexcept {
    Readers& r = state();
    const Table* expected = table;
    // A newer build may have been published meanwhile: that one stays.
    r.published[index].compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    bool kept = false;
    {
        const std::lock_guard lock(r.mutex);
        kept = held_locked(r, table);
        if (kept) r.let_go.push_back(table);  // failure to allocate ends the process, as a build's does
    }
    if (kept) {
        wake_builder();
    } else {
        delete table;
    }
}

bool held(const Table* table) noexcept {
    Readers& r = state();
    const std::lock_guard lock(r.mutex);
    return held_locked(r, table);
}

bool free_let_go() noexcept {
    Readers& r = state();
    std::vector<const Table*> free_now;
    bool waiting = false;
    {
        const std::lock_guard lock(r.mutex);
        if (r.let_go.empty()) return false;
        const auto kept = std::partition(r.let_go.begin(), r.let_go.end(),
                                         [&](const Table* t) { return held_locked(r, t); });
        free_now.assign(kept, r.let_go.end());
        r.let_go.erase(kept, r.let_go.end());
        waiting = !r.let_go.empty();
    }
    for (const Table* t : free_now) delete t;
    return waiting;
}

std::size_t let_go_count() noexcept {
    Readers& r = state();
    const std::lock_guard lock(r.mutex);
    return r.let_go.size();
}

}  // namespace readers

Reader::Reader() {
    Readers& r = state();
    const std::lock_guard lock(r.mutex);
    r.all.push_back(this);
}

Reader::~Reader() {
    Readers& r = state();
    const std::lock_guard lock(r.mutex);
    std::erase(r.all, this);
}

const Table* Reader::take(std::size_t slot, std::size_t index) noexcept {
    const std::atomic<const Table*>& source = state().published[std::min(index, kNumFactoryTables - 1)];
    const Table* table = source.load(std::memory_order_seq_cst);
    if (!table) return nullptr;
    taking_.store(table, std::memory_order_seq_cst);
    if (source.load(std::memory_order_seq_cst) != table) {
        taking_.store(nullptr, std::memory_order_seq_cst);
        return nullptr;
    }
    held_[std::min(slot, kSlots - 1)].store(table, std::memory_order_seq_cst);
    taking_.store(nullptr, std::memory_order_seq_cst);
    return table;
}

void Reader::hold(std::size_t slot, const Table* table) noexcept {
    held_[std::min(slot, kSlots - 1)].store(table, std::memory_order_seq_cst);
}

bool Reader::holds(const Table* table) const noexcept {
    if (taking_.load(std::memory_order_seq_cst) == table) return true;
    return std::any_of(held_.begin(), held_.end(),
                       [&](const auto& slot) { return slot.load(std::memory_order_seq_cst) == table; });
}

bool alive(std::size_t index) noexcept {
    return state().published[std::min(index, kNumFactoryTables - 1)].load(std::memory_order_seq_cst) != nullptr;
}

}  // namespace dsp::nimb::tables
