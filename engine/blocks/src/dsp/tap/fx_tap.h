// A processor's meter hub: its trace and scope rings and 48 meter slots, written on the audio thread and read
// by the editor without locks. Shared by reference count between the processor and its readers, so it lives
// as long as the last of them. Depends on dsp/tap/tap_ring.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/tap/tap_ring.h"

namespace dsp::tap {

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

class FxTap {
public:
    static constexpr std::size_t kMeterSlots = 48;

    // [main thread] count rings of length len (rounded as TapRing does).
    FxTap(std::size_t count, std::size_t len);
    // [main thread] A hub over rings of mixed lengths (traces, then scopes).
    explicit FxTap(std::vector<TapRing> rings);
    FxTap(const FxTap&) = delete;
    FxTap& operator=(const FxTap&) = delete;

    // [main thread] A new shared hub with count rings of length len.
    static std::shared_ptr<FxTap> make(std::size_t count, std::size_t len);

    // [any thread] The rings: the processor's traces, then its scopes. Only the audio thread pushes.
    std::size_t ring_count() const noexcept { return rings_.size(); }
    TapRing& ring(std::size_t i) noexcept { return rings_[i]; }
    const TapRing& ring(std::size_t i) const noexcept { return rings_[i]; }

    // [audio thread] Stores a single readout; the meaning of each slot is the processor's. A slot past the
    // last is ignored.
    void set_meter(std::size_t slot, float value) noexcept {
        if (slot < kMeterSlots) meters_[slot].store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
    }
    // [any thread] The readout in a slot; 0 before it is written and for a slot past the last.
    float meter(std::size_t slot) const noexcept {
        return slot < kMeterSlots ? std::bit_cast<float>(meters_[slot].load(std::memory_order_relaxed)) : 0.0f;
    }

    // [any thread] The readout in a slot, leaving 0 in its place, so that a peak is read by one reader once.
    float take_meter(std::size_t slot) noexcept {
        return slot < kMeterSlots ? std::bit_cast<float>(meters_[slot].exchange(0, std::memory_order_relaxed)) : 0.0f;
    }

    // [any thread] The processor's sample rate (48000 until prepared) and trace points per second (0 until
    // prepared).
    float sr() const noexcept { return sample_rate_.load(std::memory_order_relaxed); }
    float trace_rate() const noexcept { return trace_rate_.load(std::memory_order_relaxed); }
    // [main thread] Stores both rates (done when the processor is prepared).
    void set_rates(float sample_rate, float trace_rate) noexcept {
        sample_rate_.store(sample_rate, std::memory_order_relaxed);
        trace_rate_.store(trace_rate, std::memory_order_relaxed);
    }

private:
    std::vector<TapRing> rings_;
    std::atomic<std::uint32_t> meters_[kMeterSlots] = {};
    std::atomic<float> trace_rate_{0.0f};
    std::atomic<float> sample_rate_{48000.0f};
};

}  // namespace dsp::tap