#include "commands/router.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/gravlok.h"
#include "commands/pruv_cmd.h"
#include "commands/toskel.h"
#include "core/utf8.h"

namespace commands {

namespace {

// An error as the panel's footer and the tools show it: on one line, every control character escaped. The handlers
// escape the names they quote (core::shown_text); a text from elsewhere inside an error (a path, a kit file's name,
// the system's reason) is escaped here, whole. Escaping an escaped text changes nothing.
Reply shown(Reply answer) {
    if (answer.ok()) return answer;
    return core::error(core::shown_text(answer.error(), false, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

std::optional<Reply> route(std::span<const Handler> handlers, model::Plugin& model, std::string_view name,
                           const nlohmann::json& args) {
    for (Handler handler : handlers) {
        try {
            if (std::optional<Reply> answer = handler(model, name, args)) return shown(std::move(*answer));
        } catch (const WrongArgument& wrong) {
            return shown(Reply(core::error(wrong.what())));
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
