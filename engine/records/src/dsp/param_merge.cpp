/*
 * Checks and adjusts the edits of a partial parameter map one by one, using the row table and
 * callbacks in MergeRows, and hands each result to the caller's store before looking at the next
 * edit.
 */
#include "dsp/param_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace dsp {

core::Status merge_edits(const ParamMap& patch, const MergeRows& rows, const StoreEdit& store) {
    for (const auto& [name, value] : patch) {
        const std::optional<std::size_t> row = rows.index(name);
        if (!row) {
            const std::vector<std::string_view> close = rows.similar(name);
            if (close.empty()) {
                return core::error(
                    fmt::format("{} has no parameter '{}'. Sections: {}", rows.synth, name, rows.sections));
            }
            return core::error(
                fmt::format("{} has no parameter '{}'. Close: {}", rows.synth, name, fmt::join(close, ", ")));
        }
        // Must come before the clamp: std::clamp passes NaN through, and would turn an infinity
        // into the row's min or max without an error.
        if (!std::isfinite(value)) return core::error(fmt::format("{} must be a finite number", name));
        const ParamSpec& spec = rows.rows[*row];
        double v = std::clamp(value, spec.min, spec.max);
        // Rounding follows the clamp, so the result stays in range only if a stepped row has
        // whole-number bounds: with 0 to 3, 7.2 clamps to 3.
        if (!rows.continuous(*row)) v = std::round(v);
        store(*row, name, v);
    }
    return core::Ok{};
}

}  // namespace dsp
