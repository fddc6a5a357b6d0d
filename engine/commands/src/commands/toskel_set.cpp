// toskel_set and toskel_ab: edits of the player's parameters, merged into the model by the plug-in's rules.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"
#include "dsp/factory.h"

namespace commands::toskel {
namespace {

constexpr std::string_view kNothing =
    "nothing to set: give gain, bass, mid, treble, presence, tight, cab_blend, level_db or input_db";

// The edits of toskel_set: an absolute number, or a text that is absolute or (with a sign) relative to the
// present value.
core::Result<dsp::ParamMap> set_edits(const model::Plugin& model, const nlohmann::json& args) {
    const bool reset = ob(args, "reset").value_or(false);
    dsp::ParamMap edits;
    for (const dsp::ParamSpec& row : dsp::builtin_info(kKind)->params) {
        // A reset passes over this row too, so the target switch stays as it is.
        if (row.name == "ab") continue;
        // The base a signed text moves from: for a row with default 0 that stands at 5, "+2" gives
        // 7, but 2 when reset is sent along.
        const double present = reset ? row.def : dsp::get(model.params, row.name, row.def);
        const std::string key(row.name);
        if (const std::optional<Amount> a = oa(args, row.name, core::unit_named(row.unit))) {
            // The first value outside its range ends the whole command; nothing has been merged
            // yet, so the model keeps its values.
            if (std::optional<std::string> past = lands_outside(row.name, *a, present, knob_bounds(row.name))) {
                return core::error(std::move(*past));
            }
            edits[key] = a->from(present);
        } else if (reset) {
            edits[key] = row.def;
        }
    }
    // Reached when no knob was given and reset is absent or false, since a reset fills in a value
    // for each knob.
    if (edits.empty()) return core::error(std::string(kNothing));
    return edits;
}

core::Result<dsp::ParamMap> ab_edits(const model::Plugin& model, const nlohmann::json& args) {
    const std::optional<bool> target = ob(args, "target");
    if (!target) return core::error("target: true or false");
    // Only switching to the target needs one; going back to the rig is accepted for any rig.
    if (*target && !model_rig(model).target) {
        return core::error(
            "this rig has no target section to play (it was loaded, not captured in this project)");
    }
    return dsp::ParamMap{{"ab", *target ? 1.0 : 0.0}};
}

}  // namespace

Reply set_params(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    core::Result<dsp::ParamMap> edits = name == "toskel_ab" ? ab_edits(model, args) : set_edits(model, args);
    if (!edits) return core::error(edits.error());
    if (core::Status merged = dsp::merge_params(kKind, model.params, *edits); !merged) {
        return core::error(merged.error());
    }
    // The reply holds the whole map after the merge, not just the values that changed.
    return nlohmann::json{{"edits", params_json(model.params)}};
}

}  // namespace commands::toskel
