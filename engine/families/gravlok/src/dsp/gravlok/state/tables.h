// The drum-kit sampler's value tables: the 39 pad fields and the 3 mic fields (the 16 kit-wide rows are the
// plug-in's host parameters, in its built-in record), the field names the commands accept, and the saturation
// type names. Constant data; any thread. Depends on the processor interface's parameter row.
#pragma once

#include <array>
#include <iterator>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "dsp/rows/gravlok_rows.h"
#include "dsp/processor.h"
#include "dsp/row_key.h"

namespace dsp::gravlok::state {

using Field = ParamSpec;

inline constexpr std::size_t kPadFields = 39;
inline constexpr std::size_t kMicFields = 3;
inline constexpr std::size_t kKitRows = std::size(records::rows::kGravlokParams);

using PadValues = std::array<double, kPadFields>;
using MicValues = std::array<double, kMicFields>;

// Pad field rows by name, in table order.
namespace pad_field {
inline constexpr std::size_t level_db = 0, pan = 1, tune_st = 2, cents = 3, start_ms = 4, attack_ms = 5, hold_ms = 6,
                             decay_ms = 7, release_ms = 8, gated = 9, lowpass_hz = 10, highpass_hz = 11,
                             resonance = 12, drive = 13, vel_sens = 14, reverse = 15, choke = 16, mute = 17, solo = 18,
                             room = 19, eq_low_hz = 20, eq_low_db = 21, eq_mid1_hz = 22, eq_mid1_db = 23,
                             eq_mid1_q = 24, eq_mid2_hz = 25, eq_mid2_db = 26, eq_mid2_q = 27, eq_high_hz = 28,
                             eq_high_db = 29, comp_threshold_db = 30, comp_ratio = 31, comp_attack_ms = 32,
                             comp_release_ms = 33, comp_makeup_db = 34, trans_attack_db = 35, trans_sustain_db = 36,
                             sat_type = 37, hit = 38;
}  // namespace pad_field

// Kit-wide rows by name: their places in the record.
namespace kit_row {
inline constexpr std::size_t level_db = row_index(records::rows::kGravlokParams, "level_db");
inline constexpr std::size_t glue = row_index(records::rows::kGravlokParams, "glue");
inline constexpr std::size_t room = row_index(records::rows::kGravlokParams, "room");
inline constexpr std::size_t room_size = row_index(records::rows::kGravlokParams, "room_size");
inline constexpr std::size_t room_decay_s = row_index(records::rows::kGravlokParams, "room_decay_s");
inline constexpr std::size_t humanize_ms = row_index(records::rows::kGravlokParams, "humanize_ms");
inline constexpr std::size_t humanize_vel = row_index(records::rows::kGravlokParams, "humanize_vel");
inline constexpr std::size_t layer_xfade = row_index(records::rows::kGravlokParams, "layer_xfade");
inline constexpr std::size_t polyphony = row_index(records::rows::kGravlokParams, "polyphony");
inline constexpr std::size_t rr_mode = row_index(records::rows::kGravlokParams, "rr_mode");
inline constexpr std::size_t bus_low_db = row_index(records::rows::kGravlokParams, "bus_low_db");
inline constexpr std::size_t bus_mid_db = row_index(records::rows::kGravlokParams, "bus_mid_db");
inline constexpr std::size_t bus_presence_db = row_index(records::rows::kGravlokParams, "bus_presence_db");
inline constexpr std::size_t bus_air_db = row_index(records::rows::kGravlokParams, "bus_air_db");
inline constexpr std::size_t parallel = row_index(records::rows::kGravlokParams, "parallel");
inline constexpr std::size_t bus_drive = row_index(records::rows::kGravlokParams, "bus_drive");
}  // namespace kit_row

// [any thread] The tables.
std::span<const Field> pad_fields() noexcept;
std::span<const Field> mic_fields() noexcept;
// [any thread] The kit-wide rows (the built-in record's parameter rows).
std::span<const ParamSpec> kit_rows() noexcept;

// [any thread] The default column of each table.
PadValues pad_defaults() noexcept;
MicValues mic_defaults() noexcept;

// [any thread] Whether a row's values are whole numbers (its unit is "bool", "group", "enum" or "voices": the
// switches, choke groups and choices of the pad and mic tables, the kit-wide voice count and choices).
bool stepped(const Field& row) noexcept;

// [any thread] The pad field a key or an alias names (surrounding white space and letter case ignored).
std::optional<std::size_t> field(std::string_view name);

// [any thread] The saturation type names, by the pad value sat_type.
inline constexpr std::array<std::string_view, 4> kSatTypes{"soft", "tape", "tube", "hard"};

}  // namespace dsp::gravlok::state
