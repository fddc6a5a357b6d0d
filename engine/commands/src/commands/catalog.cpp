/*
 * Finds a command by name in its family's table and lets it run only after its arguments pass that
 * table's key checks. run asks refused first and calls the command's function pointer only when no
 * error comes back. A key absent from the table does not stop a run: unknown_key reports it
 * separately.
 */
#include "commands/catalog.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/gravlok.h"
#include "commands/pruv_cmd.h"
#include "commands/toskel.h"
#include "core/json_strict.h"

namespace commands {

// The match is exact, case included, and the pointer leads into the caller's table, so it is good
// only while that table lives.
const Command* find_command(std::span<const Command> family, std::string_view name) {
    const auto it = std::find_if(family.begin(), family.end(), [&](const Command& c) { return c.name == name; });
    return it == family.end() ? nullptr : &*it;
}

std::optional<std::string> refused(const Command& command, const nlohmann::json& args) {
    for (const Key& key : command.keys) {
        const nlohmann::json* value = given(args, key.name);
        if (!value) {
            if (key.required && key.hint.empty()) return fmt::format("missing '{}'", key.name);
            if (key.required) return fmt::format("missing '{}': {}", key.name, key.hint);
            continue;
        }
        if (std::optional<std::string> wrong = key.takes(key.name, *value)) return wrong;
    }
    return std::nullopt;
}

Reply run(const Command& command, model::Plugin& model, const nlohmann::json& args) {
    if (std::optional<std::string> wrong = refused(command, args)) return core::error(std::move(*wrong));
    return command.run(model, args);
}

std::span<const Command> family_commands(std::string_view kind) {
    if (kind == "gravlok") return gravlok::commands();
    if (kind == "toskel") return toskel::commands();
    if (kind == "pruv") return pruv::commands();
    return {};
}

std::optional<std::string> unknown_key(const Command& command, const nlohmann::json& args) {
    // items() also walks arrays, with the indexes as keys: without this check [5] would report a
    // key "0".
    if (!args.is_object()) return std::nullopt;
    // The default nlohmann object is sorted by key, so of two strangers sent as zeta, alpha it is
    // alpha that is reported.
    for (const auto& [key, value] : args.items()) {
        if (std::none_of(command.keys.begin(), command.keys.end(), [&](const Key& k) { return k.name == key; }))
            return key;
    }
    return std::nullopt;
}

std::string command_names(std::span<const Command> family) {
    return joined(family, [](const Command& c) { return c.name; });
}

std::string key_names(const Command& command) {
    return joined(command.keys, [](const Key& k) { return k.name; });
}

}  // namespace commands
