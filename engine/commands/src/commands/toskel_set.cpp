// toskel_set and toskel_ab: edits of the player's parameters, merged into the model by the plug-in's rules.
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/factory.h"
#include "fx_presets/text.h"

namespace commands::toskel {
namespace {

namespace text = fx_presets::text;

constexpr std::string_view kNothing =
    "nothing to set: give gain, bass, mid, treble, presence, tight, cab_blend, level_db or input_db";

// A letter of any script, as opposed to a digit.
bool is_letter(char32_t cp) noexcept {
    return cp != core::kInvalidUtf8 && !(cp >= U'0' && cp <= U'9') && text::is_alphanumeric(cp);
}

// "3 dB", "120Hz", "+2", "-1.5": white space around, then a unit of letters and spaces at the end, go; every
// leading "+" is skipped. None when the rest is not a decimal number.
std::optional<double> number_of(std::string_view t) {
    // Cut the unit: the run of letters and spaces at the end.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < t.size();) {
        const core::Utf8Char c = core::decode_utf8(t, at);
        at += c.len;
        if (!(c.cp == U' ' || is_letter(c.cp))) kept = at;
    }
    t = t.substr(0, kept);
    while (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// The edits of toskel_set: an absolute number, or a text that is absolute or (with a sign) relative to the
// present value.
core::Result<dsp::ParamMap> set_edits(const model::Plugin& model, const nlohmann::json& args) {
    const bool reset = args.is_object() && args.contains("reset") && args.at("reset") == true;
    dsp::ParamMap edits;
    for (const dsp::ParamSpec& row : dsp::builtin_info(kKind)->params) {
        if (row.name == "ab") continue;
        const double present = reset ? row.def : dsp::get(model.params, row.name, row.def);
        const nlohmann::json* v = nullptr;
        if (args.is_object()) {
            const auto it = args.find(row.name);
            if (it != args.end() && !it->is_null()) v = &*it;
        }
        const std::string key(row.name);
        if (!v) {
            if (reset) edits[key] = row.def;
        } else if (v->is_number()) {
            edits[key] = v->get<double>();
        } else if (v->is_string()) {
            const std::string& sent = v->get_ref<const std::string&>();
            const std::string_view trimmed = core::trim(sent);
            const std::optional<double> n = number_of(trimmed);
            if (!n) {
                return core::error(
                    fmt::format("{}: '{}' is not a number (use 3, \"+2\" or \"-1.5\")", row.name, sent));
            }
            const bool relative = !trimmed.empty() && (trimmed.front() == '+' || trimmed.front() == '-');
            edits[key] = relative ? present + *n : *n;
        } else {
            return core::error(fmt::format("{}: give a number", row.name));
        }
    }
    if (edits.empty()) return core::error(std::string(kNothing));
    return edits;
}

core::Result<dsp::ParamMap> ab_edits(const model::Plugin& model, const nlohmann::json& args) {
    const std::optional<bool> target = ob(args, "target");
    if (!target) return core::error("target: true or false");
    if (*target && !model_rig(model).target) {
        return core::error(
            "this rig has no target section to play (it was loaded, not captured in this project)");
    }
    return dsp::ParamMap{{"ab", *target ? 1.0 : 0.0}};
}

}  // namespace

Reply set_params(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    core::Result<dsp::ParamMap> edits = name == "toskel_ab" ? ab_edits(model, args) : set_edits(model, args);
    if (!edits) return core::error(edits.error());
    if (core::Status merged = dsp::merge_params(kKind, model.params, *edits); !merged) {
        return core::error(merged.error());
    }
    return nlohmann::json{{"edits", params_json(model.params)}};
}

}  // namespace commands::toskel
