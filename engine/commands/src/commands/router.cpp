#include "commands/router.h"

#include <array>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/gravlok.h"
#include "commands/pruv_cmd.h"
#include "commands/toskel.h"

namespace commands {

std::optional<Reply> route(std::span<const Handler> handlers, model::Plugin& model, std::string_view name,
                           const nlohmann::json& args) {
    for (Handler handler : handlers) {
        try {
            if (std::optional<Reply> answer = handler(model, name, args)) return answer;
        } catch (const WrongArgument& wrong) {
            return Reply(core::error(wrong.what()));
        }
    }
    return std::nullopt;
}

std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    static constexpr std::array<Handler, 3> kHandlers = {&gravlok::plugin_command, &toskel::plugin_command,
                                                         &pruv::plugin_command};
    return route(kHandlers, model, name, args);
}

bool settle(model::Plugin& current, std::string_view name, const model::Plugin& at_start, const nlohmann::json& reply) {
    return gravlok::settle(current, name, at_start, reply);
}

}  // namespace commands
