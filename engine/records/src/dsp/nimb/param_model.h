// What the flagship synthesizer's rows mean beyond their numbers: the kind of each row, the structural rows,
// the modulation destinations, the value names of enumerated rows and the key-to-row index.
// Depends on the row table (dsp/nimb/params.h) and the wavetable names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dsp::nimb {

enum class Kind : std::uint8_t { continuous = 0, stepped = 1, boolean = 2, enumerated = 3 };

inline constexpr std::size_t kNumDests = 142;

// [any thread] By the row's unit: "oct", "slot", "steps" and "voices" are stepped, "bool" boolean, "enum"
// enumerated, every other unit continuous. row < kNumRows.
Kind kind(std::size_t row) noexcept;

// [any thread] A structural row changes only through a whole parameter map, never through set_param_real:
// the three wavetable rows and the compressor and hall-reverb settings that size their units. False for rows
// past the table.
bool control_rate(std::size_t row) noexcept;

// [any thread] The 142 modulation destination rows; destination value v (1..142) selects entry v - 1.
// Built once on first use.
std::span<const std::size_t> dests();

// [any thread] The value names of an enumerated row, entry v naming value v; none for every other row.
// row < kNumRows. The views stay valid until the process ends.
std::optional<std::span<const std::string_view>> enum_names(std::size_t row);

// [any thread] The row whose key equals the text exactly (case-sensitive). The index is built once on first use
// (any thread may be first); later lookups neither lock nor allocate.
std::optional<std::size_t> index(std::string_view key);

}  // namespace dsp::nimb
