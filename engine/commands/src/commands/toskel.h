// The amp-capture player's text commands: toskel_load, toskel_set, toskel_ab, toskel_rigs and toskel_save.
// Second handler the router asks. Every answer that changes the rig comes back as a changed model (parameters
// and state text) for the caller to apply. Inside this namespace the rig records are ::toskel::rig::...
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/catalog.h"
#include "commands/model.h"
#include "commands/reply.h"

namespace commands::toskel {

// [main thread, panel worker threads] A Reply for the five toskel_ names; no value for every other name.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args);

// [any thread] The player's commands with their keys, the table plugin_command answers from.
std::span<const Command> commands();

}  // namespace commands::toskel
