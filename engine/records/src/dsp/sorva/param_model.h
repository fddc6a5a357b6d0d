// What the mono/duo synthesizer's rows mean beyond their numbers: the kind of each row, the value names of
// enumerated rows and the key-to-row index. Depends on the row table (dsp/sorva/params.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dsp::sorva {

enum class Kind : std::uint8_t { continuous = 0, stepped = 1, boolean = 2, enumerated = 3 };

// [any thread] By the row's unit: "st", "oct" and "steps" are stepped, "bool" boolean, "enum" enumerated, every
// other unit continuous. Values of every kind but continuous are whole numbers. row < kNumRows.
Kind kind(std::size_t row) noexcept;

// [any thread] The value names of an enumerated row, counting from value 0; none for every other row.
// row < kNumRows. Constant data.
std::optional<std::span<const std::string_view>> enum_names(std::size_t row) noexcept;

// [any thread] The row whose key equals the text exactly (case-sensitive). The index is built once on first use
// (any thread may be first); later lookups neither lock nor allocate.
std::optional<std::size_t> index(std::string_view key);

}  // namespace dsp::sorva
