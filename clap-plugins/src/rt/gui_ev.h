// The editor event: what the editor tells the audio thread (gestures, values, notes), 16 bytes passed by value
// through a ring of 1024. Depends on the SPSC ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rt/spsc_ring.h"

namespace rt {

struct GuiEv {
    enum class Kind : std::uint8_t { gesture_begin = 0, value = 1, gesture_end = 2, note_on = 3, note_off = 4 };

    Kind kind = Kind::gesture_begin;
    std::uint8_t key = 0;       // note number (note on and off)
    std::uint8_t velocity = 0;  // note-on velocity
    std::uint32_t index = 0;    // parameter index into the table (gestures and values)
    double value = 0.0;         // parameter value

    static constexpr GuiEv gesture_begin(std::uint32_t index) noexcept {
        return {Kind::gesture_begin, 0, 0, index, 0.0};
    }
    static constexpr GuiEv set_value(std::uint32_t index, double value) noexcept {
        return {Kind::value, 0, 0, index, value};
    }
    static constexpr GuiEv gesture_end(std::uint32_t index) noexcept { return {Kind::gesture_end, 0, 0, index, 0.0}; }
    static constexpr GuiEv note_on(std::uint8_t key, std::uint8_t velocity) noexcept {
        return {Kind::note_on, key, velocity, 0, 0.0};
    }
    static constexpr GuiEv note_off(std::uint8_t key) noexcept { return {Kind::note_off, key, 0, 0, 0.0}; }
};

static_assert(sizeof(GuiEv) == 16 && std::is_trivially_copyable_v<GuiEv>);

inline constexpr std::size_t kGuiRingCapacity = 1024;

// The editor is the one producer (a full ring drops the event); the audio thread, or the host's parameter flush
// while the instance is inactive, is the one consumer.
using GuiRing = SpscRing<GuiEv, kGuiRingCapacity>;

}  // namespace rt
