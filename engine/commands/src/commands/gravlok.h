// The drum-kit sampler's text commands (gravlok_kit_load, gravlok_kit_save, gravlok_kits, gravlok_mix,
// gravlok_pad_set, gravlok_mic_set, gravlok_sample_assign, gravlok_pack_install). First handler the router asks.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/catalog.h"
#include "commands/model.h"
#include "commands/reply.h"

namespace commands::gravlok {

// [main thread, panel worker threads] A Reply for the sampler's own command names; no value for every other.
// Commands that need the sampler's state read the model's state text, and on success write the changed state
// (and, for gravlok_mix, kit-wide host parameters) back into the model. gravlok_kit_save changes nothing in the
// model: the saved kit is taken up by settle when its reply arrives.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args);

// [any thread] The sampler's commands with their keys, the table plugin_command answers from.
std::span<const Command> commands();

// [main thread] What a successful reply of a command run on a worker does to the model as it is when the reply
// arrives (`current`), given the model the command started from (`at_start`). Only gravlok_kit_save has such a
// step: the sampler switches to the saved kit and drops the sample assignments the saved kit now holds, unless
// the user moved to another kit meanwhile. False when `current` is left as it was.
bool settle(model::Plugin& current, std::string_view name, const model::Plugin& at_start,
            const nlohmann::json& reply);

}  // namespace commands::gravlok
