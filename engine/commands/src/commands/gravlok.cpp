#include "commands/gravlok.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/decode.h"
#include "commands/args.h"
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
    if (assign.remove) return core::Ok{};
    core::Result<std::string> file = s(args, "file");
    if (!file) return core::error(file.error());
    const std::string path = core::shellexpand(*file);
    if (auto decoded = assets::decode(path); !decoded) {
        return core::error(fmt::format("cannot use {}: {}", path, decoded.error()));
    }
    return core::Ok{};
}

Reply pack_install(const json& args) {
    core::Result<std::string> id = s(args, "id");
    if (!id) return core::error(id.error());
    library::install_async(library::kits_root(), library::packs_url(), *id);
    json reply = json::object();
    reply["installing"] = *id;
    return reply;
}

}  // namespace

std::optional<Reply> plugin_command(model::Plugin& model, std::string_view name, const nlohmann::json& args) {
    if (name == "gravlok_mix") return mix(args, model, kTrack);
    if (name == "gravlok_kits") return kits(args);
    if (name == "gravlok_pad_set" || name == "gravlok_mic_set") return edit(name, args, model, kTrack);
    if (name == "gravlok_kit_load") return load_kit(args, model);
    if (name == "gravlok_kit_save") return save_kit(args, model);
    if (name == "gravlok_pack_install") return pack_install(args);
    if (name == "gravlok_sample_assign") {
        const AssignArgs assign = assign_args(args);
        if (core::Status usable = check_file(args, assign); !usable) return Reply(core::error(usable.error()));
        return assign_sample(args, assign, model, kTrack);
    }
    return std::nullopt;
}

bool settle(model::Plugin& current, std::string_view name, const model::Plugin& at_start,
            const nlohmann::json& reply) {
    if (name != "gravlok_kit_save") return false;
    const json* path = core::json_strict::member(reply, "path");
    const json* id = core::json_strict::member(reply, "id");
    if (!path || !path->is_string() || !id || !id->is_string()) return false;
    const State then = State::parse(at_start.state);
    State now = State::parse(current.state);
    // The user loaded another kit while the save ran: that choice stands; the saved kit is in the library.
    if (now.kit != then.kit || now.kit_id != then.kit_id) return false;
    now.kit = path->get<std::string>();
    now.kit_id = id->get<std::string>();
    // The assignments the save wrote into the kit are part of it now; any made since stay the user's.
    std::erase_if(now.samples, [&](const dsp::gravlok::kit::Assign& a) {
        return std::find(then.samples.begin(), then.samples.end(), a) != then.samples.end();
    });
    const std::optional<std::string> text = State::encode(now);
    if (text == current.state) return false;
    current.state = text;
    return true;
}

core::Result<double> value_of(const nlohmann::json& value, std::string_view key, double current) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    core::Result<Amount> a = amount_of(value, key);
    if (!a) return core::error(a.error());
    return a->from(current);
}

std::optional<std::string> pad_arg(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("pad");
    if (it == args.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::to_string(it->get<std::int64_t>());
    return std::nullopt;
}

nlohmann::json round2(double v) {
    if (!std::isfinite(v)) return nullptr;
    return std::round(v * 100.0) / 100.0;
}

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
    o["path"] = core::lossy_utf8(info.path.native());
    o["disk_mb"] = megabytes(info.bytes);
    return o;
}

std::string kit_state(const std::optional<std::string>& old, const std::filesystem::path& folder,
                      std::string_view kit_id, bool keep_shaping) {
    State fresh;
    fresh.kit = core::lossy_utf8(folder.native());
    fresh.kit_id = std::string(kit_id);
    if (keep_shaping) {
        State before = State::parse(old);
        fresh.pads = std::move(before.pads);
        fresh.mics = std::move(before.mics);
        fresh.raw = before.raw;
    }
    return State::encode(fresh).value_or(std::string());
}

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
