/*
 * Answers questions about a processor by its string id, looking the id up afresh on each call and
 * keeping no state here. Most functions find the registration row and call its optional hook; an
 * unknown id and a row without that hook give the same empty result. Merging and preparing
 * parameters start from the builtin's description instead, whose parameter list drives them.
 */
#include "dsp/factory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/background.h"
#include "dsp/nimb/tables.h"
#include "dsp/registry.h"
#include "dsp/tune/scale.h"

namespace dsp {

void stop_background() {
    nimb::tables::stop_builder();
    core::background::stop();
}

std::unique_ptr<Processor> create(std::string_view id) {
    const Registration* row = registration(id);
    return row && row->make ? row->make() : nullptr;
}

std::unique_ptr<Prebuilt> prebuild(std::string_view id, const ParamMap& params, const std::optional<std::string>& state) {
    const Registration* row = registration(id);
    return row && row->prebuild ? row->prebuild(params, state) : nullptr;
}

std::optional<std::string> default_state(std::string_view id) {
    const Registration* row = registration(id);
    return row && row->default_state ? row->default_state() : std::nullopt;
}

// An empty result does not show that the text was checked: an unknown id or a row without a
// checker gives it too.
std::optional<StateFault> state_fault(std::string_view id, std::string_view text) {
    const Registration* row = registration(id);
    return row && row->state_fault ? row->state_fault(text) : std::nullopt;
}

bool default_state_on_demand(std::string_view id) {
    const Registration* row = registration(id);
    return row && row->default_state_on_demand;
}

bool tail_follows_tempo(std::string_view id) noexcept {
    const Registration* row = registration(id);
    return row && row->tail_follows_tempo;
}

std::vector<std::shared_ptr<const void>> keep_alive(std::string_view id, const ParamMap& params) {
    const Registration* row = registration(id);
    return row && row->keep_alive ? row->keep_alive(params) : std::vector<std::shared_ptr<const void>>{};
}

core::Status merge_params(std::string_view id, ParamMap& values, const ParamMap& edits) {
    const BuiltinInfo* info = builtin_info(id);
    if (!info) return core::error(fmt::format("unknown builtin '{}'", id));
    // A row's own merge takes over completely, so none of the name check, clamping or snapping
    // below applies to it.
    if (const Registration* row = registration(info->id); row && row->merge) return row->merge(values, edits);
    for (const auto& [key, value] : edits) {  // ascending key order
        auto row = std::find_if(info->params.begin(), info->params.end(),
                                [&](const ParamSpec& r) { return r.name == key; });
        // Edits with smaller keys are already stored in values when an unknown name ends the loop
        // with an error.
        if (row == info->params.end()) {
            std::string valid;
            for (const ParamSpec& r : info->params) {
                if (!valid.empty()) valid += ", ";
                valid += r.name;
            }
            return core::error(fmt::format("'{}' has no parameter '{}'. Valid: {}", id, key, valid));
        }
        // Infinity takes the default, not the nearest limit: with range 0 to 1 and default 0.5,
        // 1.5 becomes 1 but infinity becomes 0.5. Snapping comes last, so its result is stored
        // without another clamp.
        double v = std::isfinite(value) ? std::clamp(value, row->min, row->max) : row->def;
        values.insert_or_assign(key, info->snap ? info->snap(key, v) : v);
    }
    return core::Ok{};
}

ParamMap processor_params(std::string_view id, ParamMap params) {
    const BuiltinInfo* info = builtin_info(id);
    if (!info) return params;
    // The parameter list decides this, not the caller's map, so a map lacking follow_project is
    // still passed on.
    const bool follows_project = std::any_of(info->params.begin(), info->params.end(),
                                             [](const ParamSpec& r) { return r.name == "follow_project"; });
    return follows_project ? tune::with_project(params, "", "") : params;
}

}  // namespace dsp
