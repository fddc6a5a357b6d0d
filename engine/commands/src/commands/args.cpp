#include "commands/args.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace commands {

using core::json_strict::member;

core::Result<std::string> s(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_string()) return v->get<std::string>();
    return core::error(fmt::format("missing '{}'", key));
}

std::optional<bool> ob(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<double> of(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<std::string> os(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = member(args, key); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

}  // namespace commands
