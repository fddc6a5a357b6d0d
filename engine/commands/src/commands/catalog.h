// The text commands of each command family, each with the argument keys it reads: the tables the families'
// handlers dispatch from, and what korvane-state lists (--list) and checks a command's arguments against.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/args.h"
#include "commands/model.h"
#include "commands/reply.h"

namespace commands {

// One argument key: what it takes, in a few words and as the check every value sent under it passes before the
// command runs; a required key must be sent (and not as null), and its hint (when it has one) follows the error
// that says it is missing.
struct Key {
    std::string_view name;
    std::string_view about;
    Takes takes;
    bool required = false;
    std::string_view hint = {};
};

// One command: its name, the keys it reads (every other key is never looked at), and what runs it.
struct Command {
    std::string_view name;
    std::span<const Key> keys;
    Reply (*run)(model::Plugin& model, const nlohmann::json& args);
};

// [any thread] The command of that name in a family's table; none when it has no such command.
const Command* find_command(std::span<const Command> family, std::string_view name);

// [any thread] The first refusal of the command's keys, in the table's order: "missing '{key}'" (and ": {hint}"
// when the key has a hint) for a required key not sent, the key's own error for a value it does not take; none when every key is fine. Args that are
// not an object hold no keys.
std::optional<std::string> refused(const Command& command, const nlohmann::json& args);

// [main thread, panel worker threads] The command run on the model once refused finds nothing, so that every
// argument is checked before any lookup, state check, file work or request; refused's error otherwise, with the
// model untouched.
Reply run(const Command& command, model::Plugin& model, const nlohmann::json& args);

// [any thread] The commands of the plug-in kind whose panel sends them ("gravlok", "toskel", "pruv"); empty for
// every other kind.
std::span<const Command> family_commands(std::string_view kind);

// [any thread] The first key of args (an object) that the command does not read; none when all are its own or
// args is not an object.
std::optional<std::string> unknown_key(const Command& command, const nlohmann::json& args);

// [any thread] "a, b, c": the names of the commands, or of a command's keys.
std::string command_names(std::span<const Command> family);
std::string key_names(const Command& command);

}  // namespace commands
