#include "commands/gravlok.h"

#include <nlohmann/json.hpp>

namespace commands::gravlok {

// The drum-kit sampler and its kit library are not part of this build, so no command name is its own yet: every
// name goes on to the next handler.
std::optional<Reply> plugin_command(model::Plugin&, std::string_view, const nlohmann::json&) { return std::nullopt; }

}  // namespace commands::gravlok
