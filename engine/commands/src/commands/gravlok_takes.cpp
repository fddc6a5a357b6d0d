// What the drum sampler's own kinds of argument take, checked from its command table before a command runs:
// pads, pad lists, the maps of pad, mic and kit bus controls, velocity ranges and assignment modes.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/gravlok_parts.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/state/tables.h"

namespace commands::gravlok {
namespace {

using nlohmann::json;
namespace state = dsp::gravlok::state;

// A pad as sent: a text that is not blank, or a MIDI note (a whole number; the kit decides which it has).
bool names_a_pad(const json& v) {
    return whole_number(v) || (v.is_string() && !core::trim(v.get_ref<const std::string&>()).empty());
}

std::string shown(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The value one control is set to: true or false (1 or 0), a number, or a text that reads as one in the row's
// unit; an absolute one within the row's range (a move is checked where the present value is known).
std::optional<std::string> takes_setting(std::string_view key, const dsp::ParamSpec& row, const json& value) {
    if (value.is_boolean()) return outside(key, value.get<bool>() ? 1.0 : 0.0, row_bounds(row));
    return takes_within(key, value, row_bounds(row));
}

// A map of controls from `rows`: an object (`not_a_map` otherwise), every key sent one of the rows (`unknown`
// names the stranger and lists them), every value a setting.
std::optional<std::string> takes_controls(const json& value, std::span<const dsp::ParamSpec> rows,
                                          std::string_view not_a_map, std::string_view unknown) {
    if (!value.is_object()) return std::string(not_a_map);
    for (const auto& [key, setting] : given_entries(value)) {
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const dsp::ParamSpec& r) { return r.name == key; });
        if (row == rows.end()) {
            return fmt::format(fmt::runtime(unknown), core::shown_text(key, false), row_keys(rows));
        }
        if (std::optional<std::string> why = takes_setting(key, *row, *setting)) return why;
    }
    return std::nullopt;
}

}  // namespace

std::string row_keys(std::span<const dsp::ParamSpec> rows) {
    return joined(rows, [](const dsp::ParamSpec& r) { return r.name; });
}

std::optional<std::size_t> sat_type_named(std::string_view text) {
    const auto named = std::find_if(state::kSatTypes.begin(), state::kSatTypes.end(),
                                    [&](std::string_view t) { return core::equals_ignoring_ascii_case(t, text); });
    if (named == state::kSatTypes.end()) return std::nullopt;
    return std::size_t(named - state::kSatTypes.begin());
}

std::optional<std::string> takes_pad(std::string_view key, const json& value) {
    if (names_a_pad(value)) return std::nullopt;
    return fmt::format("{}: {} names no pad: give a pad name, a MIDI note number or \"all\"", key, shown(value));
}

std::optional<std::string> takes_new_pad(std::string_view key, const json& value) {
    if (names_a_pad(value)) return std::nullopt;
    return fmt::format("{}: {} names no pad: {}", key, shown(value), kPadHelp);
}

std::optional<std::string> takes_pads(std::string_view key, const json& value) {
    if (value.is_array() && std::all_of(value.begin(), value.end(), names_a_pad)) return std::nullopt;
    return fmt::format("{}: give a list of pad names or MIDI note numbers", key);
}

std::optional<std::string> takes_pad_controls(std::string_view, const json& value) {
    // Pad controls are found by their keys and aliases; a name is also taken for the saturation type.
    if (!value.is_object()) return std::string("set: give a map of pad controls");
    for (const auto& [key, setting] : given_entries(value)) {
        const std::optional<std::size_t> index = state::field(key);
        if (!index) {
            return fmt::format("pads have no control '{}'. Controls: {}", core::shown_text(key, false),
                               row_keys(state::pad_fields()));
        }
        if (*index == state::pad_field::sat_type && setting->is_string()) {
            if (!sat_type_named(setting->get_ref<const std::string&>())) {
                return std::string("sat_type is one of soft, tape, tube, hard");
            }
            continue;
        }
        if (std::optional<std::string> why = takes_setting(key, state::pad_fields()[*index], *setting)) {
            return why;
        }
    }
    return std::nullopt;
}

std::optional<std::string> takes_mic_controls(std::string_view, const json& value) {
    const auto rows = state::mic_fields();
    return takes_controls(value, rows, fmt::format("set is an object of mic controls: {}", row_keys(rows)),
                          "mics have no control '{}'. Controls: {}");
}

std::optional<std::string> takes_bus_controls(std::string_view, const json& value) {
    const auto rows = state::kit_rows();
    return takes_controls(value, rows, fmt::format("bus is an object of kit bus controls: {}", row_keys(rows)),
                          "the kit bus has no '{}'. Bus: {}");
}

std::optional<std::string> takes_vel(std::string_view, const json& value) {
    if (!value.is_array() || value.size() != 2) return std::string(kVelHelp);
    const std::optional<std::uint64_t> low = whole_number(value[0]), high = whole_number(value[1]);
    if (!low || !high || *low < 1 || *high > 127 || *low > *high) return std::string(kVelHelp);
    return std::nullopt;
}

std::optional<std::string> takes_layer(std::string_view key, const json& value) {
    if (const std::optional<std::uint64_t> n = whole_number(value); n && *n >= 1) return std::nullopt;
    return fmt::format("{}: give a whole number from 1 (the layers count from 1)", key);
}

std::optional<std::string> takes_mic_value(std::string_view key, const json& value) {
    const auto rows = state::mic_fields();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const dsp::ParamSpec& r) { return r.name == key; });
    return takes_setting(key, *row, value);
}

Bounds row_bounds(const dsp::ParamSpec& row) {
    return Bounds{row.min, row.max, row.unit, false, state::stepped(row)};
}

std::optional<std::string> takes_mode(std::string_view key, const json& value) {
    if (std::optional<std::string> why = takes_text(key, value)) return why;
    const std::string& mode = value.get_ref<const std::string&>();
    if (mode == "replace" || mode == "layer" || mode == "rr" || mode == "add_layer") return std::nullopt;
    return std::string("mode is replace, layer, rr or add_layer");
}

}  // namespace commands::gravlok
