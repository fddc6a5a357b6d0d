// The chord generator's configuration: its state text, parameter reads by row, the key and the voicing
// configuration, and `setup`, which turns parameters and state into the 24 playable chord slots. Setup runs on
// the main thread, where a state's chart of key maps is made; the allocation-free reads (values_of, voice_cfg
// of values) also run on the audio thread. Depends on the chord theory, the set library and the plug-in's record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsp/processor.h"
#include "marlune/library.h"
#include "marlune/theory.h"

namespace marlune {

inline constexpr std::size_t kSlots = 24;
inline constexpr std::size_t kParamCount = 27;

// Parameter rows by index (the record's order).
enum Row : std::size_t {
    kKey, kScale, kVoicing, kVoices, kBass, kTop, kRegister, kRangeLo, kRangeHi, kLead, kComplexity, kBaseNote,
    kLayout, kOutside, kMode, kVelocity, kAccent, kStrumMs, kStrumDir, kHumanizeMs, kHumanizeVel, kLatch, kArp,
    kArpRate, kArpOctaves, kArpGate, kArpPattern,
};

// The processor's state text.
struct State {
    std::optional<std::string> set;    // a set name or slug
    std::optional<std::string> tonic;  // the wanted spelling of the tonic ("Eb")
    std::vector<std::optional<std::string>> custom;  // per slot from 0: 7 main then 5 colour chords

    // A missing text or one that is not a JSON object gives the empty state; a field of another type reads as
    // absent. `why` (when given) is left empty, or says each fault: where the text is not JSON, or the field and
    // what it takes.
    static State parse(const std::optional<std::string>& text);
    static State parse(const std::optional<std::string>& text, std::string* why);
    // Compact JSON: "set" always (a string or null), "tonic" when present, "custom" when not empty.
    std::string encode() const;
    friend bool operator==(const State&, const State&) = default;
};

// {"set":"deep-house","tonic":"A"}
std::string default_state();

// How a chord is laid out on the keyboard (nine bytes).
struct VoiceCfg {
    std::uint8_t rootless = 0;
    std::uint8_t lead = 1;
    std::uint8_t style = 0;  // 0 close, 1 open, 2 spread, 3 drop2, 4 drop3, 5 shell, 6 quartal
    std::uint8_t voices = 4;
    std::uint8_t range_lo = 52;
    std::uint8_t range_hi = 84;
    std::uint8_t register_ = 64;
    std::uint8_t bass = 1;   // 0 none, 1 an octave below, 2 two octaves below
    std::uint8_t top = 0;    // 0, 1, 3, 5, 7 or 9
    friend bool operator==(const VoiceCfg&, const VoiceCfg&) = default;
};

struct SlotInfo {
    theory::ChordSym chord;
    std::string bank;  // "main", "rich", "colour" or "rich colour"
    std::size_t slot = 0;
    std::size_t number = 1;  // 1-based within the bank
    std::uint8_t style = 0;
};

struct Setup {
    std::vector<SlotInfo> slots;  // exactly 24, in slot order
    const library::SetDef* set = nullptr;
    theory::Key key;
    VoiceCfg cfg;
};

// Every row's value by index: what the audio thread keeps of the parameters.
using Values = std::array<double, kParamCount>;

// The value of row `index` in the map, else the row's default.
double param(const dsp::ParamMap& params, std::size_t index) noexcept;
// Rounded halves away from zero.
long param_int(const dsp::ParamMap& params, std::size_t index) noexcept;
long param_int(const Values& values, std::size_t index) noexcept;
// [any thread] Every row of the map, a missing one at its default. Allocates nothing.
Values values_of(const dsp::ParamMap& params) noexcept;

// The key of the rounded `key` and `scale` values, spelled as the state's tonic asks when it can be.
theory::Key key_of(long key, long scale, const State& state);
theory::Key key_of(const dsp::ParamMap& params, const State& state);
// [any thread] Allocates nothing.
VoiceCfg voice_cfg(const Values& values, const library::SetDef& set) noexcept;
VoiceCfg voice_cfg(const dsp::ParamMap& params, const library::SetDef& set);
// A chord symbol, else a Roman numeral in the key; the symbol's error when neither reads.
core::Result<theory::ChordSym> chord_arg(std::string_view text, const theory::Key& key);
// The state's set, else the first of the library.
const library::SetDef& set_of(const State& state);
// The set's chords read in the key, the state's custom chords in their places.
library::SetChords chords_of(const library::SetDef& set, const State& state, const theory::Key& key);
// The 24 slot chords at a complexity level (0..4), in slot order.
struct SlotChords {
    std::vector<theory::ChordSym> chords;
    std::uint32_t same = 0;  // bit s: rich slot s sounds the pitch classes of its plain slot
};
SlotChords slot_chords(const library::SetChords& chords, const theory::Key& key, int level);
// The alternative voicing style of a rich slot that sounds like its plain slot.
std::uint8_t alternative(std::uint8_t style) noexcept;
Setup setup(const dsp::ParamMap& params, const State& state);

}  // namespace marlune
