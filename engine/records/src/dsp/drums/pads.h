// The drum synthesizer's twelve pads: their keys, display names, General MIDI notes and level rows, the note
// map that plays them, and the pad-name lookup the drum-kit sampler shares. Depends on the standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dsp::drums {

struct Pad {
    std::string_view key;        // "kick", "open_hat" ...
    std::string_view name;       // display name
    std::uint8_t note;           // its General MIDI note
    std::string_view level_key;  // the parameter row that sets its group level
};

inline constexpr std::size_t kPadCount = 12;

// In pad order: the index is the pad number everywhere.
inline constexpr std::array<Pad, kPadCount> kPads = {{
    {"kick", "Kick", 36, "kick_db"},
    {"snare", "Snare", 38, "snare_db"},
    {"clap", "Clap", 39, "snare_db"},
    {"rim", "Rim", 37, "snare_db"},
    {"hat", "Closed Hat", 42, "hats_db"},
    {"open_hat", "Open Hat", 46, "hats_db"},
    {"tom_low", "Low Tom", 41, "toms_db"},
    {"tom_mid", "Mid Tom", 45, "toms_db"},
    {"tom_high", "High Tom", 48, "toms_db"},
    {"crash", "Crash", 49, "cymbals_db"},
    {"ride", "Ride", 51, "cymbals_db"},
    {"perc", "Perc", 56, "perc_db"},
}};

namespace pad {
inline constexpr std::size_t kick = 0, snare = 1, clap = 2, rim = 3, hat = 4, open_hat = 5, tom_low = 6,
                             tom_mid = 7, tom_high = 8, crash = 9, ride = 10, perc = 11;
}  // namespace pad

// [any thread] The pad a note-on plays: the pads' own notes plus their General MIDI neighbours (35 kick, 40
// snare, 43 low tom, 44 closed hat, 47 mid tom, 50 high tom, 57 crash, 53 and 59 ride); none for every other
// note (52, 54, 55, 58 and everything outside 35..59).
std::optional<std::size_t> pad_for_note(std::uint8_t note) noexcept;

// [any thread] The pad a name or note number refers to, or none: surrounding white space and ASCII case are
// ignored and spaces and "-" read as "_"; an 8-bit number (an optional leading "+") goes through the note map
// and nothing else; other texts match a pad key, a display name ("closed_hat") or a common drum alias ("bd",
// "hh", "rimshot", "floor_tom" ...). Allocates a temporary text.
std::optional<std::size_t> pad_named(std::string_view name);

}  // namespace dsp::drums
