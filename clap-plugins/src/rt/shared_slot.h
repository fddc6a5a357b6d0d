// A shared reference that one thread replaces while others take copies of it, without locks. Depends on the
// standard library.
//
// libstdc++'s std::atomic<std::shared_ptr> guards the pointer with a lock bit, so it is not used here. Instead
// the reference lives in a heap box reached through an atomic pointer. A reader announces itself in a counter
// before it loads the pointer and leaves once it holds its own copy; the writer swaps the pointer, and a box that
// a reader may still be copying from is kept aside and freed by a later store (or the destructor) once no reader
// is inside. Readers never wait; the writer never waits either.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace rt {

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;
    ~SharedSlot() { delete box_.load(std::memory_order_relaxed); }

    // [any thread] A new reference to the object stored last, or none.
    std::shared_ptr<T> load() const noexcept {
        readers_.fetch_add(1, std::memory_order_seq_cst);
        const Box* box = box_.load(std::memory_order_seq_cst);
        std::shared_ptr<T> copy = box ? box->ref : nullptr;
        readers_.fetch_sub(1, std::memory_order_seq_cst);
        return copy;
    }

    // [one writing thread] Replaces the stored reference; the previous object is released once no reader holds
    // a copy of it. Allocates.
    void store(std::shared_ptr<T> ref) {
        Box* fresh = ref ? new Box{std::move(ref)} : nullptr;
        Box* old = box_.exchange(fresh, std::memory_order_seq_cst);
        if (old) retired_.emplace_back(old);
        // A reader that counted itself in after the exchange sees the new box, so with nobody inside now no
        // reader can still reach a retired box.
        if (readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
    }

private:
    struct Box {
        std::shared_ptr<T> ref;
    };

    std::atomic<Box*> box_{nullptr};
    mutable std::atomic<int> readers_{0};
    std::vector<std::unique_ptr<Box>> retired_;  // touched by the writer only
};

}  // namespace rt
