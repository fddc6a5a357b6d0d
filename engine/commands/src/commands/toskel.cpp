#include "commands/toskel.h"

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"

namespace commands::toskel {

std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    if (name == "toskel_set" || name == "toskel_ab") return set_params(model, name, args);
    if (name == "toskel_load") return resolve_load(model, args);
    if (name == "toskel_rigs") return rigs(args);
    if (name == "toskel_save") return save(model, args);
    return std::nullopt;
}

::toskel::rig::Rig model_rig(const model::Plugin& model) {
    const std::optional<std::string_view> text =
        model.state ? std::optional<std::string_view>(*model.state) : std::nullopt;
    return ::toskel::rig::Rig::parse(text).value_or(::toskel::rig::Rig::fallback());
}

nlohmann::json params_json(const dsp::ParamMap& params) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : params) out[key] = value;
    return out;
}

}  // namespace commands::toskel
