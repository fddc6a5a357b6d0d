#include "commands/toskel.h"

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/catalog.h"
#include "commands/toskel_parts.h"

namespace commands::toskel {

namespace {

using nlohmann::json;

constexpr Key kSetKeys[] = {{"gain", "the amp's gain: a number, or \"+2\"/\"-1.5\" to move it"},
                            {"bass", "the bass"},
                            {"mid", "the middle"},
                            {"treble", "the treble"},
                            {"presence", "the presence"},
                            {"tight", "how tight the low end is"},
                            {"cab_blend", "how much of the cabinet"},
                            {"level_db", "the output level, dB"},
                            {"input_db", "the input level, dB"},
                            {"reset", "true: every knob to its default first"}};
constexpr Key kAbKeys[] = {{"target", "true: play the target section, false: the rig"}};
constexpr Key kLoadKeys[] = {{"file", "a NAM capture (.nam)"},
                             {"instrument", "guitar or bass (with file)"},
                             {"cab", "true or false: add the rig's cabinet after a capture"},
                             {"rig", "a starting or saved rig, by name (toskel_rigs lists them)"}};
constexpr Key kRigsKeys[] = {{"instrument", "only the rigs for guitar or bass"}};
constexpr Key kSaveKeys[] = {{"name", "the saved rig's name"}};

Reply run_set(model::Plugin& m, const json& a) { return set_params(m, "toskel_set", a); }
Reply run_ab(model::Plugin& m, const json& a) { return set_params(m, "toskel_ab", a); }
Reply run_rigs(model::Plugin&, const json& a) { return rigs(a); }
Reply run_save(model::Plugin& m, const json& a) { return save(m, a); }

constexpr Command kCommands[] = {
    {"toskel_load", kLoadKeys, resolve_load}, {"toskel_set", kSetKeys, run_set}, {"toskel_ab", kAbKeys, run_ab},
    {"toskel_rigs", kRigsKeys, run_rigs},     {"toskel_save", kSaveKeys, run_save},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    if (const Command* c = find_command(kCommands, name)) return c->run(model, args);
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
