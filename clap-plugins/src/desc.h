// The plug-in rows (the listed rows of the engine's registration table), the CLAP descriptors built from them
// and the VST3 bridge records. Depends on the engine's registration table and the project's CLAP declarations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "clap_abi.h"
#include "dsp/registry.h"

namespace desc {

using Kind = dsp::PluginKind;

// One plug-in row: immutable, built once from a listed registration row.
struct Def {
    std::string_view id_word;  // plug-in id, lower case
    std::string_view code;     // four-character code (AUv2 subtype)
    std::span<const std::string_view> features;  // CLAP feature words, without the kind word
    std::string_view category;                   // VST3 sub-category
    Kind kind;
    bool editor = false;  // the plug-in has a panel of its own (answers the editor extension)

    // "com.korvane." + id.
    std::string id() const;
    // The built-in record of the row's id; a row without one stops the program.
    const dsp::BuiltinInfo& info() const;
    // The first sentence of the built-in record's help text.
    std::string description() const;
    // The row has a second, sidechain input port.
    bool sidechain() const;
    // The row also gets the "sc_external" switch parameter.
    bool sidechain_switch() const;
    // The second input is a carrier, always used, and the effect also takes notes.
    bool carrier() const;
    // The MIDI channels whose notes the processor keeps apart from every other channel's, a bit per channel
    // (bit 0 is channel 1); the notes of all other channels share their keys (a key's note-off ends its voices
    // whichever of those channels it names). None but the chord generator's pass-through channel.
    std::uint16_t note_channels_apart() const;
};

inline constexpr std::string_view kIdPrefix = "com.korvane.";
inline constexpr std::string_view kVendor = "Korvane";
inline constexpr std::string_view kVersion = "1.0.0";

// [any thread] The rows, in row order. Built once per process on first call, never freed.
std::span<const Def> rows();

// [any thread] The number of rows.
std::size_t row_count();

// [any thread] Row index and row of a full id ("com.korvane.<id>", exact and case-sensitive).
std::optional<std::pair<std::size_t, const Def*>> find(std::string_view full_id);

// [any thread] The first sentence of a help text: up to and including the first ". ", trimmed; the whole
// text when there is none.
std::string first_sentence(std::string_view help);

// [any thread] Built once per process on first call, never freed. Descriptors in row order.
const clap_plugin_descriptor_t* descriptors();

// [any thread] Built once per process on first call.
const clap_plugin_info_as_vst3_t* vst3_infos();

// The maker's web address (a build setting).
std::string_view maker_url();

}  // namespace desc
