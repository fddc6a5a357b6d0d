// The per-voice half of the flagship synthesizer's modulation matrix: the compiled slot, the 23 sources, and
// the per-row sums a voice adds its slots into, from which it reads its own value of a parameter. Depends on
// the row table and the curve records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/nimb/params.h"

namespace dsp::nimb::voice {

struct Shared;

enum Source : std::uint8_t {
    kNone = 0,
    kEnv1 = 1,  // .. kEnv1 + 3
    kLfo1 = 5,  // .. kLfo1 + 3
    kVelocity = 9,
    kKeytrack = 10,
    kAftertouch = 11,
    kModwheel = 12,
    kPitchbend = 13,
    kRandom = 14,
    kMacro1 = 15,  // .. kMacro1 + 3
    kChaos = 19,
    kFollower = 20,
    kNotePressure = 21,
    kNoteSlide = 22,
};
inline constexpr std::size_t kNumSources = 23;

struct Slot {
    float amount = 0;          // -1..1, normalised units of the destination's range
    std::uint16_t dest = 0;    // row number
    std::uint8_t source = 0;   // 1..22
    std::uint8_t via = 0;      // 0 none, else a source scaling the amount
};

// [any thread] What a slot adds to its destination: amount x source (x the via source when set).
inline float contribution(const Slot& s, const std::array<float, kNumSources>& sources) noexcept {
    const float v = s.amount * sources[s.source];
    return s.via != kNone ? v * sources[s.via] : v;
}

// Slots compiled from the mod1_ .. mod32_ rows, split by where they apply.
struct CompiledSlots {
    std::array<Slot, kNumMods> voice{};   // destinations 1..361: summed inside every voice
    std::size_t voice_count = 0;
    std::array<Slot, kNumMods> engine{};  // level_db and the rack rows: summed once per block by the engine
    std::size_t engine_count = 0;
};

// [any thread] The slots of raw parameter values in row order: every group with a source 1..22, a destination
// and a non-zero amount, in row order.
CompiledSlots compile_slots(std::span<const float> params) noexcept;

// The sums one voice's slots make in a control block, one per row in normalised units, and the rows touched.
struct ModSums {
    std::array<float, kNumRows> sum{};
    std::array<std::uint16_t, kNumMods> touched{};
    std::size_t touched_count = 0;

    // [audio thread] Clears the rows the last block touched.
    void clear() noexcept {
        for (std::size_t i = 0; i < touched_count; ++i) sum[touched[i]] = 0.0f;
        touched_count = 0;
    }
    // [audio thread] Clears, then adds every slot: amount x source (x via source when set).
    void add(std::span<const Slot> slots, const std::array<float, kNumSources>& sources) noexcept;

    // [audio thread] This voice's value of a row: the engine's effective value when no slot moved it, else the
    // row's value at the smoothed position plus the sum, kept inside the row's range.
    float value(const Shared& shared, std::size_t row) const noexcept;
};

}  // namespace dsp::nimb::voice
