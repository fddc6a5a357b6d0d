// A ring of 32-bit float values with one writer (the audio thread) and any number of lock-free readers.
// Depends on the standard library only.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dsp::tap {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

class TapRing {
public:
    // [main thread] len is rounded up to a power of two, at least 2; every value starts at 0.
    explicit TapRing(std::size_t len);
    // [main thread] Only while the ring is not yet shared (building a hub's list of rings).
    TapRing(TapRing&& other) noexcept;
    TapRing(const TapRing&) = delete;
    TapRing& operator=(const TapRing&) = delete;
    TapRing& operator=(TapRing&&) = delete;

    // [any thread] The length (a power of two).
    std::size_t size() const noexcept { return len_; }

    // [audio thread] Stores v at written & (len - 1), then advances the count: two plain atomic stores, no
    // read-modify-write, since there is only one writer.
    void push(float v) noexcept {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        buf_[w & (len_ - 1)].store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed);
        written_.store(w + 1, std::memory_order_release);
    }

    // [audio thread] The values in order, as as many push calls would store them, with one advance of the count.
    void push_run(std::span<const float> values) noexcept {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < values.size(); ++i) {
            buf_[(w + i) & (len_ - 1)].store(std::bit_cast<std::uint32_t>(values[i]), std::memory_order_relaxed);
        }
        written_.store(w + values.size(), std::memory_order_release);
    }

    // [any thread] Fills out with the newest min(out.size(), size()) values, oldest first, at its end; the
    // slots in front of them are 0. Positions count back from `written` even before that many values were
    // written, so unwritten positions read as the initial zeros. A value replaced while it is being read
    // shows either its old or its new value.
    void latest(std::span<float> out) const noexcept;

    // [any thread] How many values were ever written.
    std::uint64_t written() const noexcept { return written_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<std::atomic<std::uint32_t>[]> buf_;
    std::size_t len_;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace dsp::tap