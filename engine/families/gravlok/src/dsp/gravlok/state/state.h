// The drum-kit sampler's state document: the chosen kit, the user's own pad and mic values, the user's sample
// assignments, the selected produced mix and the raw switch. Read leniently (a fault gives the default state, an
// unusable kit kind reads as unknown; either is told to the caller), written compactly in a fixed key order. A
// plain value; any thread. Depends on the value tables and the kit document's assignments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/state/tables.h"

namespace dsp::gravlok::state {

using Values = std::map<std::string, double>;

struct State {
    std::optional<std::string> kit;     // the kit folder
    std::optional<std::string> kit_id;  // the kit's id, to find it in the library when the folder is gone
    std::optional<library::Kind> kit_kind;  // where that id is looked for; none in states saved before it was kept
    std::map<std::uint8_t, Values> pads;
    std::map<std::string, Values> mics;
    std::vector<kit::Assign> samples;
    std::optional<std::string> mix;
    bool raw = false;

    bool operator==(const State&) const = default;

    // [any thread] The state of a text: an object of the eight keys (or an array of their values in order, the
    // kind last); anything else it cannot read gives the default state. Assignments to notes above 127 are
    // dropped. A kit kind this version does not know, or of another type, reads as none (the kit is then found
    // as in a state that kept no kind).
    static State parse(const std::optional<std::string>& text);
    static State parse(std::string_view text);
    static State parse(const std::string& text) { return parse(std::string_view(text)); }
    // [any thread] The same, with what the reading could not use: why the whole text was refused (the field at
    // fault and what it holds; the state is then the default), or the fields it read as unknown, and the pad and
    // mic values beyond their rows' ranges (each plays held to the nearer end; the text keeps what it holds).
    struct Reading;
    static Reading read(std::string_view text);
    // [any thread] The compact document; none for the default state. "kit_kind" ("pack" or "user") is written
    // last, and only when known.
    static std::optional<std::string> encode(const State& state);

    // [any thread] Stores the user's value of a pad field (clamped, whole for stepped rows), or removes it when
    // it lies within 1e-9 of `base`, the value without it. `field` is below kPadFields.
    void set_pad_on(std::uint8_t note, std::size_t field, double value, double base);
    // [any thread] The same for a mic field (below kMicFields).
    void set_mic_on(const std::string& mic, std::size_t field, double value, double base);

    // [any thread] The effective values with the user's values of that pad (or mic, by exact name) laid over,
    // each clamped into its row's range.
    PadValues pad_over(std::uint8_t note, PadValues values) const;
    MicValues mic_over(std::string_view mic, MicValues values) const;
};

struct State::Reading {
    State state;
    std::optional<std::string> refused;
    std::vector<std::string> notes;
};

// [any thread] Into [min, max]; NaN gives min.
double clamp_row(const Field& row, double v) noexcept;

}  // namespace dsp::gravlok::state
