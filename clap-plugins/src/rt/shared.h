// The record one plug-in instance shares between the main thread, the editor and the audio thread: the present
// value of every parameter, the flag word through which the audio thread asks the main thread for work, the
// latency the host read at the last activation, the active flag and the meter tap of the processor built last.
// Depends on the parameter table and the shared slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "params.h"
#include "rt/shared_slot.h"

namespace dsp::tap {
class FxTap;
}

namespace rt {

// Flag bits: requests from the audio thread (and from on_main_thread to itself) to the main thread.
inline constexpr std::uint32_t kFlagRestart = 1;   // the values need another latency: ask the host to restart
inline constexpr std::uint32_t kFlagPrebuild = 2;  // a structural change: prebuild, or keep tables
inline constexpr std::uint32_t kFlagApplyMap = 4;  // the audio thread applies the whole map at its next process
inline constexpr std::uint32_t kFlagGarbage = 8;   // objects wait in the return rings
inline constexpr std::uint32_t kFlagRebuild = 16;  // build a new processor without a tail
inline constexpr std::uint32_t kFlagSilenced = 32;  // a block came out not finite: silenced, processor reset
inline constexpr std::uint32_t kFlagTail = 64;  // the audio thread asks for a tail (rt::TailWork::work_out)

// The tail CLAP reads as endless.
inline constexpr std::uint32_t kEndlessTail = 2147483647u;

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

class Shared {
public:
    // [main thread] One value per table row, each at its row's default; no tap, flags and latency 0, inactive.
    explicit Shared(const params::Table& table);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // [any thread] One atomic per parameter in table order. Each is stored and loaded whole, never updated by
    // read-modify-write.
    std::span<std::atomic<double>> values() noexcept { return {values_.get(), count_}; }
    std::span<const std::atomic<double>> values() const noexcept { return {values_.get(), count_}; }
    double value(std::size_t index) const noexcept { return values_[index].load(std::memory_order_relaxed); }
    void set_value(std::size_t index, double value) noexcept {
        values_[index].store(value, std::memory_order_relaxed);
    }

    // [any thread] Sets bits with an atomic OR, so setters on different threads never lose each other's bits.
    // Answers the word as it was before.
    std::uint32_t set_flags(std::uint32_t bits) noexcept { return flags.fetch_or(bits, std::memory_order_acq_rel); }
    // [any thread] Clears bits with an atomic AND; bits set meanwhile by others survive.
    std::uint32_t clear_flags(std::uint32_t bits) noexcept {
        return flags.fetch_and(~bits, std::memory_order_acq_rel);
    }
    // [any thread] The word now, with acquire ordering.
    std::uint32_t read_flags() const noexcept { return flags.load(std::memory_order_acquire); }

    // [any thread] The meter tap of the processor built last, or none.
    std::shared_ptr<dsp::tap::FxTap> tap() const noexcept { return tap_.load(); }
    // [main thread] Publishes the tap of a newly built processor; the previous one is released.
    void set_tap(std::shared_ptr<dsp::tap::FxTap> tap) { tap_.store(std::move(tap)); }

    // The host may hold any tail `tail.get` answered it. [any thread] Keeps the shortest answered since the last
    // forget_tail_reads (a compare-and-swap minimum: never locks, never waits on the audio thread).
    void note_tail_read(std::uint32_t answered) noexcept {
        std::uint32_t shortest = tail_read_.load(std::memory_order_relaxed);
        while (answered < shortest &&
               !tail_read_.compare_exchange_weak(shortest, answered, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
        }
    }
    // [any thread] That shortest answer; kEndlessTail when none was read (an endless one holds nothing shorter).
    std::uint32_t shortest_tail_read() const noexcept { return tail_read_.load(std::memory_order_acquire); }
    // [audio thread, or the main thread at activation] Starts the count again: the host is being told of the tail
    // (and reads it then), or the instance activates.
    void forget_tail_reads() noexcept { tail_read_.store(kEndlessTail, std::memory_order_release); }

    std::atomic<std::uint32_t> flags{0};
    std::atomic<std::uint32_t> latency{0};  // samples, read at the last activation; written by activate only
    std::atomic<std::uint32_t> tail{kEndlessTail};  // samples, latency included; stored by the audio thread
    std::atomic<bool> active{false};        // set by activate, cleared by deactivate
    std::atomic<std::uint64_t> silenced{0};  // blocks silenced because the processor's output was not finite

private:
    std::unique_ptr<std::atomic<double>[]> values_;
    std::size_t count_ = 0;
    SharedSlot<dsp::tap::FxTap> tap_;
    std::atomic<std::uint32_t> tail_read_{kEndlessTail};
};

}  // namespace rt
