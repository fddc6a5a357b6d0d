// Lays a chord out on the keyboard: chooses the tones to play, tries every inversion of the configured style
// in eight octaves, scores each for smoothness against the previous chord, register, low crowding, the wanted
// top tone and the range, and adds a bass. Runs on the audio thread each time a chord starts: fixed arrays,
// no allocation. Depends on the fixed chord form and the voicing configuration.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "marlune/chord.h"
#include "marlune/mod.h"

namespace marlune::voicing {

enum Style : std::uint8_t { close = 0, open = 1, spread = 2, drop2 = 3, drop3 = 4, shell = 5, quartal = 6 };

inline constexpr std::size_t kMaxNotes = 12;

struct Notes {
    std::array<std::uint8_t, kMaxNotes> notes{};
    std::uint8_t count = 0;
    std::span<const std::uint8_t> as_slice() const noexcept;
};

struct Voiced {
    std::array<std::uint8_t, kMaxNotes> notes{};  // ascending, unique
    std::uint8_t count = 0;
    std::uint8_t bass = 0;  // 0: none

    // [audio thread] The bass first, then every chord note not already taken, sorted ascending.
    Notes all() const noexcept;
};

// [audio thread] The chord voiced after `previous` (count 0: none).
Voiced voice(const Chord& chord, const VoiceCfg& cfg, const Voiced& previous) noexcept;

}  // namespace marlune::voicing
