// The pieces of the drum-kit sampler's commands: the shared helpers (typed values, pad arguments, kit records,
// the state a kit load installs, pad values as JSON, the rounding of reply numbers), the kit and library commands
// (gravlok_kit.cpp) and the mix and edit commands (gravlok_edit.cpp). Internal to commands/gravlok*.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "commands/args.h"
#include "commands/model.h"
#include "commands/reply.h"
#include "core/result.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/state/tables.h"
#include "dsp/processor.h"

namespace commands::gravlok {

// What a pad of gravlok_sample_assign must be, and a velocity range.
inline constexpr std::string_view kPadHelp = "give a pad name, or a MIDI note number (0 to 127) to add a new pad";
inline constexpr std::string_view kVelHelp =
    "vel: give two whole numbers from 1 to 127, the low one first, as [low, high]";

// What the sampler's own kinds of argument take (commands/args.h's Takes), checked from its command table before
// a command runs (gravlok_takes.cpp). A pad is a text that is not blank or a whole number: takes_pad for
// gravlok_pad_set, takes_new_pad (whose error says a note adds a pad) for gravlok_sample_assign; pads a list of
// them. The control maps must be objects of their own rows' keys (pad controls also by alias, sat_type also by
// name) holding true, false, numbers or texts that read as numbers, an absolute one within its row's range; the
// mic map must not be empty. A velocity range is two whole numbers from 1 to 127, the low one first; a mode is
// replace, layer, rr or add_layer.
std::optional<std::string> takes_pad(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_new_pad(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_pads(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_pad_controls(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_mic_controls(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_bus_controls(std::string_view key, const nlohmann::json& value);
std::optional<std::string> takes_vel(std::string_view key, const nlohmann::json& value);
// A layer: a whole number from 1 (whether the pad has it is known once the kit is read).
std::optional<std::string> takes_layer(std::string_view key, const nlohmann::json& value);
// gravlok_mic_set's level_db and pan at the top: as the mic row of that name takes them in its "set" map.
std::optional<std::string> takes_mic_value(std::string_view key, const nlohmann::json& value);

// [any thread] The range a pad, mic or kit bus row takes: only its whole numbers for a stepped row (a switch, a
// choke group, a choice, the voice count).
Bounds row_bounds(const dsp::ParamSpec& row);
std::optional<std::string> takes_mode(std::string_view key, const nlohmann::json& value);

// [any thread] "a, b, c": the keys of the rows.
std::string row_keys(std::span<const dsp::ParamSpec> rows);
// [any thread] The sat_type value a saturation type's name stands for (letter case ignored); none for another.
std::optional<std::size_t> sat_type_named(std::string_view text);

// [any thread] The number one setting is given as: true 1, false 0, a JSON number as it is, or a text ("-3 dB",
// "250ms", "+2") read in the row's `unit` word (core::unit_named), relative to `current` when it begins with "+"
// or "-". Not clamped. Errors name `key`: "<key>: '<text>' is not a number (use 3, "+2" or "-1.5")", "<key>: 'kHz'
// is not a unit it takes (dB)", "<key>: give a number".
core::Result<double> value_of(const nlohmann::json& value, std::string_view key, std::string_view unit,
                              double current);

// [any thread] value_of's number for a setting of `row` sent under `key` (the row's name when empty), which
// must land within the row's range: outside's or lands_outside's error otherwise.
core::Result<double> setting(const nlohmann::json& value, const dsp::ParamSpec& row, double current,
                             std::string_view key = {});

// [any thread] The "pad" argument as text: a text as it stands, a non-negative whole number in decimal; none for
// anything else.
std::optional<std::string> pad_arg(const nlohmann::json& args);

// [any thread] One installed kit as the kit list shows it.
nlohmann::json kit_json(const dsp::gravlok::library::KitInfo& info);

// [any thread] The state text a kit load installs: the kit folder, id and kind, and with keep_shaping the old
// state's pad and mic values and raw switch (never its mix or its samples).
std::string kit_state(const std::optional<std::string>& old, const std::filesystem::path& folder,
                      std::string_view kit_id, dsp::gravlok::library::Kind kind, bool keep_shaping);

// [any thread] The 39 pad values by key, rounded to two decimals; with changed_only those at their table
// default are left out.
nlohmann::json pad_values_json(const dsp::gravlok::state::PadValues& values, bool changed_only);

// [any thread] A measured value rounded to two decimals, half away from zero (null when not finite).
nlohmann::json round2(double v);
// [any thread] Bytes as megabytes (2^20) to one decimal.
nlohmann::json megabytes(std::uint64_t bytes);

// gravlok_kit_load.
Reply load_kit(const nlohmann::json& args, model::Plugin& model);
// gravlok_kits.
Reply kits(const nlohmann::json& args);
// gravlok_kit_save: the kit saved; the model is not changed.
Reply save_kit(const nlohmann::json& args, const model::Plugin& model);
// gravlok_mix.
Reply mix(const nlohmann::json& args, model::Plugin& model, std::string_view track);
// gravlok_pad_set and gravlok_mic_set, told apart by the name.
Reply edit(std::string_view name, const nlohmann::json& args, model::Plugin& model, std::string_view track);

// The arguments of gravlok_sample_assign other than the pad and the file, read before the file is decoded.
struct AssignArgs {
    bool remove = false;
    std::string mode = "replace";
    std::optional<std::pair<std::uint8_t, std::uint8_t>> vel;
    std::optional<std::uint64_t> layer;  // counted from 1, as sent
    std::optional<std::string> mic;
    std::optional<std::string> name;
};
// [any thread] The arguments as the command table has checked them.
AssignArgs assign_args(const nlohmann::json& args);

// [worker thread] gravlok_sample_assign with its arguments read.
Reply assign_sample(const nlohmann::json& args, const AssignArgs& assign, model::Plugin& model,
                    std::string_view track);

}  // namespace commands::gravlok
