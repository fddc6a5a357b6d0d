// Key-to-row lookup over a table of parameter rows. Depends on the processor interface.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "dsp/processor.h"

namespace dsp {

class RowIndex {
public:
    // [any thread] Keys are views of the rows, which must outlive the index; the first row of a key wins.
    explicit RowIndex(std::span<const ParamSpec> rows) {
        map_.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) map_.emplace(rows[i].name, i);
    }
    // [any thread] Never allocates.
    std::optional<std::size_t> find(std::string_view key) const noexcept {
        const auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<std::string_view, std::size_t> map_;
};

}  // namespace dsp
