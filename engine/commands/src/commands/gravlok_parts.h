// The pieces of the drum-kit sampler's commands: the shared helpers (typed values, pad arguments, kit records,
// the state a kit load installs, pad values as JSON, the rounding of reply numbers), the kit and library commands
// (gravlok_kit.cpp) and the mix and edit commands (gravlok_edit.cpp). Internal to commands/gravlok*.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "commands/model.h"
#include "commands/reply.h"
#include "core/result.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/state/tables.h"

namespace commands::gravlok {

// [any thread] The number one setting is given as: true 1, false 0, a JSON number as it is, or a text ("-3 dB",
// "250ms", "+2"): its unit dropped, and relative to `current` when it begins with "+" or "-". Not clamped.
// Errors name `key`: "<key>: '<text>' is not a number (use 3, "+2" or "-1.5")", "<key>: give a number".
core::Result<double> value_of(const nlohmann::json& value, std::string_view key, double current);

// [any thread] The "pad" argument as text: a text as it stands, a non-negative whole number in decimal; none for
// anything else.
std::optional<std::string> pad_arg(const nlohmann::json& args);

// [any thread] One installed kit as the kit list shows it.
nlohmann::json kit_json(const dsp::gravlok::library::KitInfo& info);

// [any thread] The state text a kit load installs: the kit folder and id, and with keep_shaping the old state's
// pad and mic values and raw switch (never its mix or its samples).
std::string kit_state(const std::optional<std::string>& old, const std::filesystem::path& folder,
                      std::string_view kit_id, bool keep_shaping);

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

// The arguments of gravlok_sample_assign other than the pad and the file, read (and refused when of the wrong
// kind) before the file is decoded.
struct AssignArgs {
    bool remove = false;
    std::string mode = "replace";
    std::optional<std::pair<std::uint8_t, std::uint8_t>> vel;
    std::optional<double> layer;
    std::optional<std::string> mic;
    std::optional<std::string> name;
};
// [any thread] Throws WrongArgument for a key of the wrong kind, an unknown mode or a "vel" that is not two
// whole numbers.
AssignArgs assign_args(const nlohmann::json& args);

// [worker thread] gravlok_sample_assign with its arguments read.
Reply assign_sample(const nlohmann::json& args, const AssignArgs& assign, model::Plugin& model,
                    std::string_view track);

}  // namespace commands::gravlok
