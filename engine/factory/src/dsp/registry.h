// The registration table: one row per plug-in, holding its id, its built-in record, how its processor is made
// and how a host lists it. The built-in record lookup, the processor factory, the descriptor rows and every
// count of plug-ins are derived from it. Adding a plug-in is one row here plus its own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/processor.h"

namespace dsp {

enum class PluginKind : std::uint8_t { instrument = 0, audio_effect = 1, note_effect = 2 };

// How a host lists a plug-in.
struct Listing {
    std::string_view code;  // four-character code (AUv2 subtype)
    PluginKind kind = PluginKind::audio_effect;
    std::span<const std::string_view> features;  // CLAP feature words, without the kind word
    std::string_view category;                   // VST3 sub-category
};

// The tempo, in BPM, processors play synced times at when the host gives none: a process context's default.
inline constexpr double kDefaultTempo = 120.0;

// The parameters a tail rule reads: a plug-in's map, with its record's rows for the keys the map lacks, the
// sample rate its processor runs at (a filter's poles, and so its ring, follow the rate) and the tempo it plays
// at (synced times follow it; without a host's, the default a process context carries).
struct TailParams {
    const ParamMap& map;
    std::span<const ParamSpec> rows;
    double sample_rate;
    double tempo = kDefaultTempo;
};

// How long a plug-in's output goes on after its input falls silent and its notes end, in seconds at its
// parameters, not counting its latency; infinity where the sound can go on for ever. Every row names its rule
// (dsp/tails.h): a rule has no default, so a row that leaves it out does not compile.
class TailRule {
public:
    // Implicit, so that a row writes `.tail = tails::delay`; never null.
    constexpr TailRule(double (*seconds)(const TailParams& params)) noexcept : seconds_(seconds) {}
    TailRule(std::nullptr_t) = delete;
    // [any thread]
    double operator()(const TailParams& params) const { return seconds_(params); }

private:
    double (*seconds_)(const TailParams& params);
};

// What a state text holds that the plug-in cannot read.
struct StateFault {
    std::string why;    // the field at fault and what it takes, or where the text is not JSON
    bool whole = true;  // nothing of the text is used; false: the rest of it is
};

struct Registration {
    std::string_view id;
    const BuiltinInfo& (*record)() = nullptr;
    // Null while the plug-in's processor is not part of the engine yet: the instance then refuses to activate.
    std::unique_ptr<Processor> (*make)() = nullptr;
    // How long the plug-in's output rings on.
    TailRule tail;
    // The tail rule reads the tempo (synced times): the tail is worked out again when the tempo changes.
    bool tail_follows_tempo = false;
    // None for a processor no plug-in row lists (built for the hosts that place it).
    std::optional<Listing> listing{};
    // Merges parameter edits into a full map with the plug-in's own rules; null: by the record's rows.
    core::Status (*merge)(ParamMap& values, const ParamMap& edits) = nullptr;
    // Shared objects the processor may take up on the audio thread for these parameters; null: none.
    std::vector<std::shared_ptr<const void>> (*keep_alive)(const ParamMap& params) = nullptr;
    // Heavy data built off the audio thread for the processor to take in; null: none.
    std::unique_ptr<Prebuilt> (*prebuild)(const ParamMap& params, const std::optional<std::string>& state) = nullptr;
    // The parameter map of a new instance is built by the plug-in's own model, not from the record's rows.
    bool model_defaults = false;
    // The processor state a new instance starts from; null: none.
    std::optional<std::string> (*default_state)() = nullptr;
    // The default state is found when it is first needed, not when the instance is made: finding it reads a
    // folder of packages, which a host that restores a saved state right away never needs.
    bool default_state_on_demand = false;
    // The processor reads a state text of its own; a saved state's text is dropped for every other plug-in.
    bool state_text = false;
    // Why a state text cannot be read, in the words the processor's state_error uses; null: none for any text.
    std::optional<StateFault> (*state_fault)(std::string_view text) = nullptr;
};

// [any thread] Every row, listed rows first in the order hosts list them.
std::span<const Registration> registry() noexcept;

// [any thread] The row of an id, matched byte for byte; also the row whose record names the id as its legacy id
// (exact, lower case). Null for an unknown id.
const Registration* registration(std::string_view id) noexcept;

// [any thread] The record of a plug-in id, or null for an unknown id. The legacy id "floomar" (any case)
// finds sorva.
const BuiltinInfo* builtin_info(std::string_view id) noexcept;

// [any thread] Every row name of the id's record mapped to its default; empty for unknown ids and for a
// plug-in whose own model builds its defaults (nimb).
ParamMap default_params(std::string_view id);

}  // namespace dsp
