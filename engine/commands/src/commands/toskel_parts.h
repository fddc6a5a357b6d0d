// The pieces of the amp-capture player's commands, one file each: parameter edits (toskel_set, toskel_ab),
// loading (toskel_load), the rig lists (toskel_rigs) and saving (toskel_save). Internal to commands/toskel*.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/args.h"
#include "commands/model.h"
#include "commands/reply.h"
#include "fx_presets/user_preset.h"
#include "toskel/rig/rig.h"

namespace commands::toskel {

// The plug-in id, which is also the kind of its user presets.
inline constexpr std::string_view kKind = "toskel";

// toskel_set and toskel_ab, told apart by the name.
Reply set_params(model::Plugin& model, std::string_view name, const nlohmann::json& args);
// toskel_load.
Reply resolve_load(model::Plugin& model, const nlohmann::json& args);
// toskel_rigs.
Reply rigs(const nlohmann::json& args);
// toskel_save.
Reply save(const model::Plugin& model, const nlohmann::json& args);

// [any thread] The range of the knob (a parameter row) of that name.
Bounds knob_bounds(std::string_view key);

// [any thread] The rig a user preset of the rig folder holds; the error says why it holds none it can load.
core::Result<::toskel::rig::Rig> user_rig(const fx_presets::UserPreset& preset);

// The model's rig, or the "Crunch guitar" starter when its state gives none.
::toskel::rig::Rig model_rig(const model::Plugin& model);

// The whole parameter map as a JSON object.
nlohmann::json params_json(const dsp::ParamMap& params);

}  // namespace commands::toskel
