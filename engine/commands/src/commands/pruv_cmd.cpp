#include "commands/pruv_cmd.h"

#include <nlohmann/json.hpp>

namespace commands::pruv {

// The vocal slice instrument's engine is not part of this build, so no command name is its own yet: every name
// is "not mine".
std::optional<commands::Reply> plugin_command(model::Plugin&, std::string_view, const nlohmann::json&) {
    return std::nullopt;
}

}  // namespace commands::pruv