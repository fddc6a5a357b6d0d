// The drum-kit sampler's text commands (gravlok_kit_load, gravlok_kit_save, gravlok_kits, gravlok_mix,
// gravlok_pad_set, gravlok_mic_set, gravlok_sample_assign, gravlok_pack_install). First handler the router asks.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/model.h"
#include "commands/reply.h"

namespace commands::gravlok {

// [main thread, panel worker threads] A Reply for the sampler's own command names; no value for every other.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args);

}  // namespace commands::gravlok
