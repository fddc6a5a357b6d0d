// The walk the synthesizers' partial-map merges share: each edit's key looked up in the row table (an unknown
// one refused with the keys close to it, or the sections when none is), a value that is not finite refused, the
// rest clamped into the row and rounded where the row steps. Depends on the processor interface.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/processor.h"

namespace dsp {

// What a synthesizer's merge tells the walk about its rows.
struct MergeRows {
    std::string_view synth;     // the name the error texts start with
    std::string_view sections;  // the key families offered when no key is close to an unknown one
    std::span<const ParamSpec> rows;
    std::optional<std::size_t> (*index)(std::string_view key);
    std::vector<std::string_view> (*similar)(std::string_view text);
    bool (*continuous)(std::size_t row);  // otherwise values round, halves away from zero
};

// The value an edit stores: row, the edit's key and the clamped (and maybe rounded) value.
using StoreEdit = std::function<void(std::size_t row, const std::string& key, double value)>;

// [main thread] Walks the patch in key order and stores each edit. An unknown key or a value that is not finite
// ends the walk with an error text; the edits before it stay stored.
core::Status merge_edits(const ParamMap& patch, const MergeRows& rows, const StoreEdit& store);

}  // namespace dsp
