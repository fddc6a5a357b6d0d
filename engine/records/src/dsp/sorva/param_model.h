// What the mono/duo synthesizer's rows mean beyond their numbers: the kind of each row, the value names of
// enumerated rows and the key-to-row index. Depends on the row table (dsp/sorva/params.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/processor.h"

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

// [any thread] The form of a text that suggestions compare: lower case, keeping only ASCII letters, digits, "-"
// and "/" (so "_" and spaces are dropped).
std::string key(std::string_view text);

// [any thread] Up to 16 row keys, in row order, close to an unknown key: those that contain its key() form once
// their own "_" are dropped; failing that, those that begin with the text up to its first "_" (byte for byte),
// leaving out the sequencer's step rows and seq_swing.
std::vector<std::string_view> similar(std::string_view text);

// [any thread] Merges a partial map into params in the patch's key order: each value is clamped into its row
// and rounded when the row is not continuous. An unknown key or a value that is not finite ends the merge with
// an error text; the entries before it stay merged.
core::Status merge(ParamMap& params, const ParamMap& patch);

}  // namespace dsp::sorva
