/*
 * Ties each sampler command name to its argument keys and to a small function that calls the code
 * doing the work. plugin_command looks the name up and goes through the catalog's run, so the
 * handlers can rely on the key checks having passed. Sampler state travels as text in the model:
 * it is parsed into a State, changed and encoded again. A kit save takes a second step, where
 * settle merges its reply into a model that may have changed since. The remaining functions turn
 * sent values into numbers, and kits and pad values into JSON.
 */
#include "commands/gravlok.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/decode.h"
#include "commands/args.h"
#include "commands/catalog.h"
#include "commands/gravlok_parts.h"
#include "core/json_strict.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/state/state.h"

namespace commands::gravlok {
namespace {

using nlohmann::json;
namespace library = dsp::gravlok::library;
using dsp::gravlok::state::State;

// The panel always works on the one slot it belongs to: replies name no track.
constexpr std::string_view kTrack;

// Before anything else but reading the arguments, an assigned file must decode; the decoded audio is not kept.
core::Status check_file(const json& args, const AssignArgs& assign) {
    // A removal reads no file, so there is nothing to decode.
    if (assign.remove) return core::Ok{};
    core::Result<std::string> file = s(args, "file");
    if (!file) return core::error(file.error());
    // assign_sample expands the argument in the same way before storing it, so the path tried here
    // is the one it starts from.
    const std::string path = core::shellexpand(*file);
    if (auto decoded = assets::decode(path); !decoded) {
        return core::error(fmt::format("cannot use {}: {}", path, decoded.error()));
    }
    return core::Ok{};
}

Reply pack_install(const json& args) {
    core::Result<std::string> id = s(args, "id");
    if (!id) return core::error(id.error());
    // Said at once: an install of a blank id would only fail on its thread, after the index was read.
    if (std::optional<std::string> blank = library::blank_query(*id, "pack", "a pack's id or name")) {
        return core::error(std::move(*blank));
    }
    // The work goes on after this call, so the reply only says that the install has begun; a later
    // failure cannot show up in it.
    library::install_async(library::kits_root(), library::packs_url(), *id);
    json reply = json::object();
    reply["installing"] = *id;
    return reply;
}

}  // namespace

namespace {

constexpr Key kMixKeys[] = {{"mix", "a mix of the kit, by name", takes_text},
                            {"raw", "true: the pads without the mix's shaping", takes_flag},
                            {"bus", "an object of kit bus controls and their values", takes_bus_controls}};
constexpr Key kKitsKeys[] = {{"online", "true: also the pack server's downloadable kits", takes_flag},
                             {"query", "words to search names, tags and descriptions for", takes_text},
                             {"category", "only kits of this category (\"user\": the saved ones)", takes_text}};
// "pad" and "pads" both name pads: every pad either gives is set.
constexpr Key kPadSetKeys[] = {{"pad", "a pad name or MIDI note, or \"all\"", takes_pad},
                               {"pads", "a list of pad names or notes", takes_pads},
                               {"set", "an object of pad controls and their values", takes_pad_controls},
                               {"reset", "true: the pads' own values first", takes_flag}};
// The fourth field marks a key as required. With no fifth field there is no hint, and leaving the
// mic out gives just "missing 'mic'".
constexpr Key kMicSetKeys[] = {{"mic", "a mic name, or \"all\"", takes_text, true},
                               {"level_db", "the level, -60 to 12 dB: a number, or \"+2\"/\"-6 dB\" to move it", takes_mic_value},
                               {"pan", "the pan, -1 to 1", takes_mic_value},
                               {"mute", "true or false", takes_flag},
                               {"set", "an object of level_db, pan and mute", takes_mic_controls}};
constexpr Key kKitLoadKeys[] = {{"kit", "an installed kit, by id or name", takes_text, true},
                                {"keep_shaping", "true: keep the pads' and mics' settings", takes_flag}};
constexpr Key kKitSaveKeys[] = {{"name", "the new kit's name", takes_text, true},
                                {"category", "its category", takes_text}};
constexpr Key kPackInstallKeys[] = {{"id", "a pack id from gravlok_kits {\"online\": true}", takes_text, true}};
// "file" is not marked required because "remove" works without it; for every other assignment
// check_file asks for it.
constexpr Key kSampleAssignKeys[] = {{"pad", "a pad name, or a MIDI note to add a pad", takes_new_pad, true, kPadHelp},
                                     {"file", "an audio file", takes_text},
                                     {"remove", "true: remove the pad's own samples", takes_flag},
                                     {"mode", "replace, layer, rr or add_layer", takes_mode},
                                     {"vel", "with add_layer: the new layer's velocities, [low, high], 1 to 127", takes_vel},
                                     {"layer", "with layer or rr: one of the pad's layers, counted from 1", takes_layer},
                                     {"mic", "one of the kit's mics, that it plays on", takes_text},
                                     {"name", "the sample's name", takes_text}};

// These wrappers give the handlers, whose parameters differ, the one signature that Command::run
// can point to.
Reply run_mix(model::Plugin& m, const json& a) { return mix(a, m, kTrack); }
Reply run_kits(model::Plugin&, const json& a) { return kits(a); }
Reply run_pad_set(model::Plugin& m, const json& a) { return edit("gravlok_pad_set", a, m, kTrack); }
Reply run_mic_set(model::Plugin& m, const json& a) { return edit("gravlok_mic_set", a, m, kTrack); }
Reply run_kit_load(model::Plugin& m, const json& a) { return load_kit(a, m); }
Reply run_kit_save(model::Plugin& m, const json& a) { return save_kit(a, m); }
Reply run_pack_install(model::Plugin&, const json& a) { return pack_install(a); }
// An assigned file must decode before anything else but reading the arguments.
Reply run_sample_assign(model::Plugin& m, const json& a) {
    // The arguments are read once and shared by the check and the assignment. The check comes
    // before the kit is loaded, so an undecodable file is reported even when no kit is loaded, and
    // the state is still untouched.
    const AssignArgs assign = assign_args(a);
    if (core::Status usable = check_file(a, assign); !usable) return Reply(core::error(usable.error()));
    return assign_sample(a, assign, m, kTrack);
}

// Row order does not matter to the lookup, but the names do: settle compares against
// "gravlok_kit_save" itself, so renaming that row means changing it there too.
constexpr Command kCommands[] = {
    {"gravlok_kit_load", kKitLoadKeys, run_kit_load},       {"gravlok_kit_save", kKitSaveKeys, run_kit_save},
    {"gravlok_kits", kKitsKeys, run_kits},                  {"gravlok_mix", kMixKeys, run_mix},
    {"gravlok_pad_set", kPadSetKeys, run_pad_set},          {"gravlok_mic_set", kMicSetKeys, run_mic_set},
    {"gravlok_sample_assign", kSampleAssignKeys, run_sample_assign},
    {"gravlok_pack_install", kPackInstallKeys, run_pack_install},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// An empty optional means the name belongs to someone else; a command that was found but failed
// still returns a Reply, holding its error.
std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    if (const Command* c = find_command(kCommands, name)) return run(*c, model, args);
    return std::nullopt;
}

// Works from three sources: the state the save started from, the state now, and the path and id in
// the reply. Only the kit's identity and the saved samples change, so pad, mic and mix edits made
// during the save survive.
bool settle(model::Plugin& current, std::string_view name, const model::Plugin& at_start,
            const nlohmann::json& reply) {
    if (name != "gravlok_kit_save") return false;
    const json* path = core::json_strict::member(reply, "path");
    const json* id = core::json_strict::member(reply, "id");
    // A reply without both texts cannot name a kit, so the model stays as it is.
    if (!path || !path->is_string() || !id || !id->is_string()) return false;
    const State then = State::parse(at_start.state);
    State now = State::parse(current.state);
    // The user loaded another kit while the save ran: that choice stands; the saved kit is in the library.
    if (now.kit != then.kit || now.kit_id != then.kit_id || now.kit_kind != then.kit_kind) return false;
    now.kit = path->get<std::string>();
    now.kit_id = id->get<std::string>();
    now.kit_kind = dsp::gravlok::library::Kind::user;  // a save makes a user kit
    // The assignments the save wrote into the kit are part of it now; any made since stay the user's.
    std::erase_if(now.samples, [&](const dsp::gravlok::kit::Assign& a) {
        return std::find(then.samples.begin(), then.samples.end(), a) != then.samples.end();
    });
    const std::optional<std::string> text = State::encode(now);
    if (text == current.state) return false;
    current.state = text;
    return true;
}

// A relative text moves the current value: "+2" on -6 gives -4. No range is checked here, unlike
// in setting, so a caller that needs limits must apply them.
core::Result<double> value_of(const nlohmann::json& value, std::string_view key, std::string_view unit,
                              double current) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    core::Result<Amount> a = amount_of(value, key, core::unit_named(unit));
    if (!a) return core::error(a.error());
    return a->from(current);
}

// The range applies to where the value lands, not to the amount sent: on a row from -60 to 12,
// "+2" is fine at 5 but refused at 11, since it would reach 13. Refusing instead of clamping lets
// the caller report the error.
core::Result<double> setting(const nlohmann::json& value, const dsp::ParamSpec& row, double current,
                             std::string_view key) {
    if (key.empty()) key = row.name;
    if (value.is_boolean()) {
        const double v = value.get<bool>() ? 1.0 : 0.0;
        // A boolean has to fit the row as well: true counts as 1 and is refused where the row ends
        // at 0.5.
        if (std::optional<std::string> past = outside(key, v, row_bounds(row))) return core::error(std::move(*past));
        return v;
    }
    core::Result<Amount> a = amount_of(value, key, core::unit_named(row.unit));
    if (!a) return core::error(a.error());
    if (std::optional<std::string> past = lands_outside(key, *a, current, row_bounds(row))) {
        return core::error(std::move(*past));
    }
    return a->from(current);
}

// A note becomes its decimal text, 36 giving "36", so names and notes go through the same lookup.
// A value of another type reads as if no pad was sent, which is why sample_assign depends on the
// key check before it dereferences the result.
std::optional<std::string> pad_arg(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("pad");
    if (it == args.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (const std::optional<std::uint64_t> n = whole_number(*it)) return std::to_string(*n);
    return std::nullopt;
}

nlohmann::json round2(double v) {
    // JSON has no way to write NaN or infinity, so they become null.
    if (!std::isfinite(v)) return nullptr;
    return std::round(v * 100.0) / 100.0;
}

// Counts 1048576 bytes to the megabyte and keeps one decimal: 1600000 bytes is about 1.526, shown
// as 1.5, and 50000 bytes shows as 0.
nlohmann::json megabytes(std::uint64_t bytes) {
    return std::round(double(bytes) * (1.0 / 1048576.0) * 10.0) / 10.0;
}

nlohmann::json kit_json(const dsp::gravlok::library::KitInfo& info) {
    json o = json::object();
    o["id"] = info.id;
    o["name"] = info.name;
    o["category"] = info.category;
    o["tags"] = info.tags;
    o["about"] = info.about;
    o["license"] = info.license;
    o["credit"] = info.credit;
    o["source"] = info.source;
    o["mics"] = info.mics;
    o["pads"] = std::uint64_t(info.pads);
    o["user"] = info.user;
    // A path may hold bytes that are not valid UTF-8, and nlohmann's dump throws on those by
    // default.
    o["path"] = core::lossy_utf8(info.path.native());
    o["disk_mb"] = megabytes(info.bytes);
    return o;
}

// Builds on an empty State, so the old kit's mix choice and the user's sample assignments are
// dropped even with keep_shaping, which carries over just the pads, the mics and the raw flag.
std::string kit_state(const std::optional<std::string>& old, const std::filesystem::path& folder,
                      std::string_view kit_id, dsp::gravlok::library::Kind kind, bool keep_shaping) {
    State fresh;
    fresh.kit = core::lossy_utf8(folder.native());
    fresh.kit_id = std::string(kit_id);
    fresh.kit_kind = kind;
    if (keep_shaping) {
        State before = State::parse(old);
        fresh.pads = std::move(before.pads);
        fresh.mics = std::move(before.mics);
        fresh.raw = before.raw;
    }
    return State::encode(fresh).value_or(std::string());
}

// Values and rows share one index order. The default test uses the unrounded value, so with
// changed_only a control 0.001 above a default of 0 is still listed, though it shows as 0.
nlohmann::json pad_values_json(const dsp::gravlok::state::PadValues& values, bool changed_only) {
    const auto rows = dsp::gravlok::state::pad_fields();
    json o = json::object();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (changed_only && std::abs(values[i] - rows[i].def) <= 1e-9) continue;
        o[std::string(rows[i].name)] = round2(values[i]);
    }
    return o;
}

}  // namespace commands::gravlok
