#include "commands/args.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace commands {
namespace {

const nlohmann::json* at(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

korvane::Result<std::string> s(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = at(args, key); v && v->is_string()) return v->get<std::string>();
    return korvane::error(fmt::format("missing '{}'", key));
}

std::optional<bool> ob(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = at(args, key); v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<double> of(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = at(args, key); v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<std::string> os(const nlohmann::json& args, std::string_view key) {
    if (const nlohmann::json* v = at(args, key); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

}  // namespace commands
