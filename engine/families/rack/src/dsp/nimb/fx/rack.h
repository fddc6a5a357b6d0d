// The flagship synthesizer's effects rack: seventeen units in a user-ordered chain, each faded in and out
// over 8 ms when switched, the whole output dipped through silence over 4 ms + 4 ms when the order changes,
// processed in runs of at most 64 frames. A unit that plays its input late is stood in for by a plain delay of
// as much while it is off, so the rack is as late whichever units are on. Settings come in as the rack's section of the parameter array
// (kRackValues values, index 0 = the first unit's on/off row). Depends on the units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/nimb/fx/unit.h"

namespace dsp::nimb::fx {

inline constexpr std::size_t kNumSlots = 17;
// Where each slot's values start in the rack section; the last entry is the section's length. A slot's
// first value switches it on, its second places it in the chain, the rest are its parameter slice.
inline constexpr std::array<std::size_t, kNumSlots + 1> kSlotStart = {0,  8,  14, 21, 29,  36,  45,  55,  66,
                                                                      74, 86, 91, 98, 105, 112, 115, 125, 133};
inline constexpr std::size_t kRackValues = kSlotStart[kNumSlots];

using Order = std::array<std::uint8_t, kNumSlots>;
using Units = std::array<std::unique_ptr<Unit>, kNumSlots>;

// [any thread] The chain order for a rack section: slots sorted stably by their position values as 32-bit
// floats, a NaN position comparing equal to everything (so it is read as the slot's default position
// first, keeping the comparison a strict weak order), ties in slot order.
Order chain_order(std::span<const float, kRackValues> fx) noexcept;

class Rack {
public:
    // [main thread] The rack over these units, indexed by slot; every slot must hold a unit.
    explicit Rack(Units units);

    // [main thread] Prepares and resets every unit; fades to 0, gain to 1, a waiting order applied.
    void prepare(float sample_rate);
    // [audio thread] Resets every unit; then as prepare.
    void reset() noexcept;
    // [audio thread] A whole-parameter update: the new order (crossfaded through a dip when fade is set,
    // else applied at once), then every unit's configure with its slice.
    void configure(std::span<const float, kRackValues> fx, const Order& order, bool fade);
    // [audio thread] Applies an order without configuring units (a single position change).
    void set_order(const Order& order, bool fade) noexcept;
    // [audio thread] Every unit at once as the settings switch it (a unit coming on starts from silence), no dip:
    // for a rack that has played nothing for a while, so a sound after it plays the settings from its first frame.
    void snap(std::span<const float, kRackValues> fx) noexcept;
    // [audio thread] The first min(left.size(), 64) frames in place; ctx describes exactly those frames.
    void process(std::span<const float, kRackValues> fx, std::span<float> left, std::span<float> right,
                 const ProcessCtx& ctx, float note_hz) noexcept;

    // [any thread, once prepared] How many frames late the chain plays its input, whichever units are on: the
    // sum of the units' latencies (a few frames: the distortion's oversampling).
    std::size_t latency() const noexcept;

    const Order& order() const noexcept { return order_; }
    bool pending() const noexcept { return pending_; }
    float fade(std::size_t slot) const noexcept { return fade_[slot]; }
    float gain() const noexcept { return gain_; }
    Unit& unit(std::size_t slot) noexcept { return *units_[slot]; }

private:
    void settle() noexcept;

    bool pending_ = false;
    Order next_order_{};
    Units units_;
    Order order_{};
    float sample_rate_ = 48000.0f;
    std::array<float, kNumSlots> fade_{};
    float gain_ = 1.0f;
    std::array<float, kMaxRun> dry_left_{};
    std::array<float, kMaxRun> dry_right_{};
    // Per slot, the input of a unit that plays late, as late as it plays: what passes while it is off. A line
    // holds the last `late` frames of the run before, then this run's input; its first frames are this run's
    // input that late.
    static constexpr std::size_t kPadLength = 32;
    struct Pad {
        std::array<std::array<float, kPadLength + kMaxRun>, 2> line{};
        std::size_t kept = 0;  // frames of the last run, still to be shifted out
    };
    std::array<Pad, kNumSlots> pads_{};
    // A late unit switched on runs unheard, from silence, until it has played as many frames as its latency.
    std::array<bool, kNumSlots> warming_{};
    std::array<std::size_t, kNumSlots> warmed_{};
};

}  // namespace dsp::nimb::fx
