// The vocal slice instrument's text commands (pruv and pruv_slice). Last handler the router asks.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/model.h"
#include "commands/reply.h"

namespace commands::pruv {

// [main thread, panel worker threads] A Reply for the instrument's own command names; no value for every other.
std::optional<commands::Reply> plugin_command(model::Plugin& model, std::string_view name,
                                              const nlohmann::json& args);

}  // namespace commands::pruv