// A fixed-capacity ring between exactly one producing and one consuming thread, without locks and without
// allocation after construction. Depends on the standard library.
//
// Our own rather than moodycamel::ReaderWriterQueue (Debian's libreaderwriterqueue-dev): that queue rounds its
// block size up to a power of two and keeps one slot spare, so a queue asked for 1024 holds 2047 (or 1023 in a
// block of 1024) and cannot refuse the 1025th item, which the editor-event ring must drop.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace rt {

template <class T, std::size_t N>
class SpscRing {
    static_assert(N > 0 && (N & (N - 1)) == 0, "the capacity must be a power of two");
    static_assert(std::is_nothrow_move_assignable_v<T> && std::is_nothrow_default_constructible_v<T>);

public:
    static constexpr std::size_t kCapacity = N;

    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // [producer thread] Stores the item unless the ring already holds N unread items; a full ring leaves the item
    // with the caller and answers false.
    bool push(T&& item) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) return false;
        slots_[tail & (N - 1)] = std::move(item);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool push(const T& item) noexcept(std::is_nothrow_copy_constructible_v<T>) { return push(T(item)); }

    // [consumer thread] Moves the oldest unread item into out; false when the ring is empty.
    bool pop(T& out) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = std::move(slots_[head & (N - 1)]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // [any thread] Unread items at the moment of the call; exact only on a quiet ring.
    std::size_t size() const noexcept {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }

private:
    // The two counters only grow (wrapping is harmless with unsigned arithmetic); each is written by one side.
    // They sit on separate cache lines so the producer and consumer do not share one.
    alignas(64) std::atomic<std::size_t> head_{0};  // next item to read, written by the consumer
    alignas(64) std::atomic<std::size_t> tail_{0};  // next slot to write, written by the producer
    alignas(64) std::array<T, N> slots_{};
};

}  // namespace rt
