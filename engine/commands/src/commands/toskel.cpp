/*
 * Answers the amp-capture player's text commands from one table that pairs each name with its keys
 * and the function that does the work. plugin_command looks the name up and passes the entry on
 * with the model; the takes_ functions named in the key tables judge single values, and the work
 * itself sits in set_params, resolve_load, rigs and save. The range lookup, the model's rig and
 * the parameter JSON at the end are helpers for those functions. Nothing here keeps state between
 * calls.
 */
#include "commands/toskel.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/catalog.h"
#include "commands/toskel_parts.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/factory.h"

namespace commands::toskel {

namespace {

using nlohmann::json;

// An instrument word as parse_instrument reads it, or a blank text (none given, as a blank file is none: the panel
// sends one when it remembers no choice); another word is refused with the instruments there are.
std::optional<std::string> takes_instrument(std::string_view key, const json& value) {
    // The type check has to come first: get_ref throws on a JSON value that is not a string.
    if (std::optional<std::string> why = takes_text(key, value)) return why;
    const std::string& word = value.get_ref<const std::string&>();
    if (core::trim(word).empty() || ::toskel::rig::parse_instrument(word)) return std::nullopt;
    using ::toskel::rig::Instrument;
    return fmt::format("no instrument '{}'. Instruments: {}, {}", core::shown_text(word, false),
                       ::toskel::rig::instrument_name(Instrument::guitar),
                       ::toskel::rig::instrument_name(Instrument::bass));
}

// A knob's value: a number in its row's unit, an absolute one within the row's range (a move is checked where the
// present value is known).
std::optional<std::string> takes_knob(std::string_view key, const json& value) {
    return takes_within(key, value, knob_bounds(key));
}

// The knob names must equal the plug-in's parameter rows, since knob_bounds and set_edits look
// values up by row name; the row ab is reached through toskel_ab's target instead.
constexpr Key kSetKeys[] = {{"gain", "the amp's gain, dB: a number, or \"+2\"/\"-1.5 dB\" to move it", takes_knob},
                            {"bass", "the bass", takes_knob},
                            {"mid", "the middle", takes_knob},
                            {"treble", "the treble", takes_knob},
                            {"presence", "the presence", takes_knob},
                            {"tight", "how tight the low end is", takes_knob},
                            {"cab_blend", "how much of the cabinet", takes_knob},
                            {"level_db", "the output level, dB", takes_knob},
                            {"input_db", "the input level, dB", takes_knob},
                            {"reset", "true: every knob to its default first", takes_flag}};
constexpr Key kAbKeys[] = {{"target", "true: play the target section, false: the rig", takes_flag}};
constexpr Key kLoadKeys[] = {{"file", "a NAM capture (.nam)", takes_text},
                             {"instrument", "guitar or bass (with file)", takes_instrument},
                             {"cab", "true or false: add the rig's cabinet after a capture", takes_flag},
                             {"rig", "a starting or saved rig, by name (toskel_rigs lists them)", takes_text}};
constexpr Key kRigsKeys[] = {{"instrument", "only the rigs for guitar or bass", takes_instrument}};
constexpr Key kSaveKeys[] = {{"name", "the saved rig's name", takes_text, true}};

// set_params tells the two commands apart by this literal: exactly "toskel_ab" switches the target
// section, any other text is handled as toskel_set.
Reply run_set(model::Plugin& m, const json& a) { return set_params(m, "toskel_set", a); }
Reply run_ab(model::Plugin& m, const json& a) { return set_params(m, "toskel_ab", a); }
Reply run_rigs(model::Plugin&, const json& a) { return rigs(a); }
Reply run_save(model::Plugin& m, const json& a) { return save(m, a); }

// resolve_load already has the signature the table wants; the others go through the run_ adapters
// above, which add a name, drop the model or pass it on as const.
constexpr Command kCommands[] = {
    {"toskel_load", kLoadKeys, resolve_load}, {"toskel_set", kSetKeys, run_set}, {"toskel_ab", kAbKeys, run_ab},
    {"toskel_rigs", kRigsKeys, run_rigs},     {"toskel_save", kSaveKeys, run_save},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    if (const Command* c = find_command(kCommands, name)) return run(*c, model, args);
    return std::nullopt;
}

Bounds knob_bounds(std::string_view key) {
    // The result of builtin_info is used unchecked, so kKind has to name a built-in plug-in.
    for (const dsp::ParamSpec& row : dsp::builtin_info(kKind)->params) {
        if (row.name == key) return Bounds{row.min, row.max, row.unit};
    }
    return {};
}

::toskel::rig::Rig model_rig(const model::Plugin& model) {
    const std::optional<std::string_view> text =
        model.state ? std::optional<std::string_view>(*model.state) : std::nullopt;
    // value_or builds the fallback rig even when the text parses, and a text that parses to
    // nothing is replaced without an error.
    return ::toskel::rig::Rig::parse(text).value_or(::toskel::rig::Rig::fallback());
}

nlohmann::json params_json(const dsp::ParamMap& params) {
    // Starting from an object makes an empty map come out as {} and not as null.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : params) out[key] = value;
    return out;
}

}  // namespace commands::toskel
