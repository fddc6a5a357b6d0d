// Partial parameter maps of the flagship synthesizer: key suggestions, the merge into a full map with its error
// texts, and the destination of a modulation slot's value. Depends on the row table and the parameter model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/processor.h"

namespace dsp::nimb {

// [any thread] The text lower-cased with only its ASCII letters and digits kept: the form keys are compared in
// when suggesting ("Filter1 Cutoff" -> "filter1cutoff").
std::string key(std::string_view text);

// [any thread] Up to 24 keys close to an unknown one, in row order.
std::vector<std::string_view> similar(std::string_view text);

// [any thread] The row a destination value selects (rounded, halves away from zero; 1..142), else none.
std::optional<std::size_t> dest_param(double value) noexcept;

// [main thread] Merges a partial map into params, which holds only values that differ from their defaults:
// each edit, in key order, is clamped into its row (and rounded for rows that are not continuous); a value
// equal to the default removes the key. An unknown key or a non-finite value ends the merge with an error;
// the edits before it stay merged.
core::Status merge(ParamMap& params, const ParamMap& patch);

}  // namespace dsp::nimb
