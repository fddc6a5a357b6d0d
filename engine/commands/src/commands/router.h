// The command router: hands a text command to the one handler that knows its name. Handlers are asked in a
// fixed order (drum-kit sampler, amp-capture player, vocal slice instrument); each knows only its own family of
// names, so the order matters for speed only. The router keeps no state and does not look at the model's kind.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/model.h"
#include "commands/reply.h"

namespace commands {

// A command handler: a Reply for its own names, no value ("not mine") for every other name.
using Handler = std::optional<Reply> (*)(model::Plugin& model, std::string_view name, const nlohmann::json& args);

// [main thread, panel worker threads] The first answer other than "not mine"; "not mine" when no handler knows the
// name. An argument of the wrong kind (a reader's WrongArgument) is the reply's error. An error is shown on one
// line with every control character escaped (core::shown_text), whatever it quotes. Each call works on its own
// model copy.
std::optional<Reply> route(std::span<const Handler> handlers, model::Plugin& model, std::string_view name,
                           const nlohmann::json& args);

// [main thread, panel worker threads] route over the bundle's handlers: commands::gravlok::plugin_command,
// commands::toskel::plugin_command, then commands::pruv::plugin_command.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args);

// [main thread] The step a successful reply of a command run on a worker takes on the model as it is when the
// reply is taken (`current`); `at_start` is the model the command ran on. Only commands whose work outlasts a
// frame and then changes the model have one (gravlok_kit_save switches to the kit it saved): the command itself
// leaves its copy alone, so edits made while it ran are kept. False when `current` is left as it was.
bool settle(model::Plugin& current, std::string_view name, const model::Plugin& at_start, const nlohmann::json& reply);

}  // namespace commands
