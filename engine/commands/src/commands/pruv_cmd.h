// The vocal slice instrument's text commands (pruv and pruv_slice), and the key and length the editor plays
// when a cut is auditioned. Last handler the router asks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/catalog.h"
#include "commands/model.h"
#include "commands/reply.h"

namespace commands::pruv {

// [main thread, panel worker threads] A Reply for the instrument's own command names; no value for every other,
// and for every name when the model is not the instrument's.
std::optional<commands::Reply> plugin_command(model::Plugin& model, std::string_view name,
                                              const nlohmann::json& args);

// [any thread] The instrument's commands with their keys, the table plugin_command answers from.
std::span<const Command> commands();

struct Audition {
    std::uint8_t key = 60;  // MIDI key
    double seconds = 0.1;   // how long the note is held
};

// [main thread] The note that auditions a cut: {"note": k} plays the selected cut at key k, {"slice": i} cut i at
// its pad key 36 + i; none for other arguments or a state without cuts.
std::optional<Audition> audition_note(const model::Plugin& model, const nlohmann::json& args);

}  // namespace commands::pruv
