// The fixed-size form of a chord that the audio path plays: the root and bass pitch classes and up to eight
// tones as semitones above the root with their degrees. Copyable, no allocation. Depends on nothing.
#pragma once

#include <array>
#include <cstdint>

namespace marlune::voicing {

struct Chord {
    static constexpr std::size_t kMaxTones = 8;
    static constexpr std::size_t kBytes = 28;  // its packed form in a cue

    bool slash = false;          // a bass whose pitch class differs from the root's
    std::uint8_t root_pc = 0;
    std::uint8_t bass_pc = 0;    // the root's when there is no slash
    std::uint8_t count = 0;      // 0..8
    std::array<std::uint8_t, kMaxTones> semis{};    // 0..30 above the root
    std::array<std::uint8_t, kMaxTones> degrees{};  // 1..13
    std::array<std::int8_t, kMaxTones> alts{};      // -2..+1

    // [any thread] One of the first `count` tones has exactly this degree and alteration.
    bool has(std::uint8_t degree, std::int8_t alt) const noexcept {
        for (std::size_t i = 0; i < count && i < kMaxTones; ++i) {
            if (degrees[i] == degree && alts[i] == alt) return true;
        }
        return false;
    }

    friend bool operator==(const Chord&, const Chord&) = default;
};

}  // namespace marlune::voicing
