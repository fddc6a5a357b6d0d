// Keys and the fourteen scales the vocal tools snap notes to, the reader of scale names, and the project's key
// and scale as two extra entries of a parameter map. Depends on the processor interface (ParamMap).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dsp/processor.h"

namespace dsp::tune {

struct Scale {
    std::string_view name;                  // identifier
    std::string_view display;               // display name
    std::span<const std::uint8_t> degrees;  // semitones above the key, rising; empty for the custom row
};

inline constexpr std::size_t kScaleCount = 14;
inline constexpr std::size_t kCustomScale = 13;
inline constexpr std::size_t kChromaticScale = 2;

// [any thread] The fourteen rows; the row number is the value of the `scale` parameters.
std::span<const Scale, kScaleCount> scales() noexcept;

// Allowed notes by absolute pitch class (C = 0).
using NoteMask = std::array<bool, 12>;

// [any thread] Pitch class (key + d) mod 12 set for every degree d of the scale; nothing set for the custom
// row or an index past the table.
NoteMask allowed_notes(std::size_t key, std::size_t scale) noexcept;

// [any thread] The scale named by a text: trimmed, lower-cased, spaces and '-' read as '_', then matched
// against the names and their usual spellings ("ionian", "aeolian", "pentatonic", "minor_blues", ...).
std::optional<std::size_t> scale_index(std::string_view name);

struct KeyScale {
    std::uint32_t key = 0;    // 0..11
    std::uint32_t scale = 0;  // 0..13
};

// [any thread] The key and scale in force for a parameter map: its own `key` and `scale` when
// `follow_project` is off, else the project's where the names read (the own key; chromatic for the scale).
KeyScale resolve_key(const ParamMap& params, std::string_view project_key, std::string_view project_scale);

// [main thread] A copy of the map with "_pkey" (the project key's pitch class, -1 when unknown) and "_pscale"
// (the project scale's index, 2 when unknown) set. Allocates.
ParamMap with_project(const ParamMap& params, std::string_view project_key, std::string_view project_scale);

// The project's key and scale as they arrive in a map: "_pkey" 0 or more replaces the own key (truncated, at
// most 11) and "_pscale" the scale (truncated, at most max_scale; chromatic when missing), while `follow` is
// on. Otherwise the own key and scale stay. Allocates nothing.
KeyScale project_or_own(const ParamMap& params, bool follow, KeyScale own, std::uint32_t max_scale) noexcept;

}  // namespace dsp::tune
