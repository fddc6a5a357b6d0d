// The drum-kit sampler's effective values: the kit document's values with the selected produced mix over them
// (the user's values are the state's to lay over), the kit-wide values against the host parameters, and the
// lookups that resolve pads, kits and load requests from a state. Plain functions; any thread but the audio
// thread (they read files and the library). Depends on the state document, the kit documents and the library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/state/state.h"
#include "dsp/processor.h"

namespace dsp::gravlok {

struct Base {
    std::optional<std::string> mix;                  // the selected mix's name; none in raw mode or without mixes
    std::map<std::uint8_t, state::PadValues> pads;   // every pad the kit or the mix defines
    std::map<std::string, state::MicValues, std::less<>> mics;  // every mic the kit's mix or the selected mix names
    std::map<std::string, double, std::less<>> bus;  // the selected mix's kit-wide values
    bool raw = false;

    // [any thread] The effective value of kit-wide row i (below 16) for the host parameter map: the host value
    // moved by the mix's value relative to the row default, clamped into the row.
    double param(const ParamMap& params, std::size_t i) const;
    // [any thread] The host value that makes row i's effective value `wanted`.
    double user_for(std::size_t i, double wanted) const;
    // [any thread] A pad's values, the table defaults when the kit has none for the note.
    state::PadValues pad(std::uint8_t note) const;
    // [any thread] A mic's values (name compared byte for byte), zeros when none.
    state::MicValues mic(std::string_view name) const;
};

// [any thread] The kit and mix layers of a state for a kit document.
Base base(const state::State& state, const kit::Manifest& manifest);

// [any thread] The produced mix a state selects: none in raw mode, else the named one (ASCII case ignored) or the
// kit's first.
const kit::MixDef* selected_mix(const state::State& state, const kit::Manifest& manifest);

// [any thread] The note of the pad a number (with the General MIDI fallbacks) or a name means.
std::optional<std::uint8_t> pad_note(const kit::Manifest& manifest, std::string_view text);

// [any thread] The General MIDI fallback of a drum note (35 -> 36, 44 -> 42 ...), none for other notes.
std::optional<std::uint8_t> gm_fallback(std::uint8_t note) noexcept;

// [caller's thread] The kit folder of a state, found by what it stored (library::resolve_dir: its folder while it
// holds that kit, else the installed kit of its id and kind); none when that kit is not there.
std::optional<std::filesystem::path> resolve_dir(const state::State& state);

// [any thread] The id a state stored for its kit: its kit id (unless empty), else its folder's last name when that
// is a plain name in valid UTF-8; none when it names no kit.
std::optional<std::string> stored_id(const state::State& state);

// [any thread] The pack a state asks to download when its kit is not there: the pack of exactly its stored id;
// none for a user kit (no download brings one back) or a state that names no kit.
std::optional<std::string> download_id(const state::State& state);

// [caller's thread] Why resolve_dir finds no kit for a state: what stands at the kit folder the state names when
// something does (a file, a named pipe, a link to nothing, a folder that cannot be opened or holds no kit.json);
// else, when several installed kits could be the one it stored, "it could be any of {n} user kits of id {id}:
// "{name}" at {folder}, ...; load the one it is"; else "it is not installed".
std::string unresolved_reason(const state::State& state);

// [caller's thread] What to ask the kit cache for: the kit folder, the user's assignments, the muted mics.
std::optional<kit::LoadSpec> spec_for(const state::State& state, double rate);

// What the panel shows in place of a kit that is not there.
struct Missing {
    std::string id;
    std::string name;
    std::string stage;  // "waiting", "unavailable" or the download's stage
    std::optional<std::string> error;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    bool starter = false;
    std::optional<std::string> folder;  // the kit folder the state names (shown), when it names one
    std::vector<std::string> could_be;  // the installed kits it could be, none taken: "\"{name}\" at {folder}"

    bool operator==(const Missing&) const = default;
};

// The words of the banner in place of a missing kit: a title, a second line and a third (either may be empty).
struct MissingText {
    std::string title;
    std::string second;
    std::string third;
};

// [any thread] What the panel says about a missing kit in stage "failed" or "unavailable": a kit whose folder the
// state names is said to be missing from the kits folder, with its path (a download was only a second chance);
// a kit known only by its id could not be downloaded, or is not in the kit library; a kit that could be any of
// several installed kits names them.
MissingText missing_text(const Missing& missing);

// [caller's thread] None when the state's kit is there (or the state names none). A kit that could be any of
// several installed kits is "unavailable" (no download settles it) and lists them.
std::optional<Missing> missing_kit(const state::State& state);

// [caller's thread] The state text of a new instance: the first installed acoustic kit (else the first
// factory kit, else the first kit); with none installed, the starter pack, whose download starts.
std::string default_state();

// The starter pack's kit id.
inline constexpr std::string_view kStarterKit = "velvet-shed";

}  // namespace dsp::gravlok
